// Plain loopback sockets for engine tests: bytes in, bytes out, nothing
// parsed, so that a test sees exactly what crossed the wire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "network/socket.h"

namespace protolab::testing {

class RawSocket {
 public:
  // With `read` false nothing is ever read: a peer that stops reading.
  explicit RawSocket(int fd, bool read = true);
  ~RawSocket();
  RawSocket(const RawSocket&) = delete;
  RawSocket& operator=(const RawSocket&) = delete;

  static std::unique_ptr<RawSocket> Dial(int64_t port, bool read = true);

  void Send(std::string_view bytes);
  void ShutdownWrite();

  // True once the bytes received so far satisfy the predicate.
  bool WaitFor(const std::function<bool(const std::string& received, bool ended)>& done,
               std::chrono::milliseconds timeout);
  bool WaitReceived(const std::string& exact, std::chrono::milliseconds timeout);
  bool WaitEnded(std::chrono::milliseconds timeout);
  std::string Received() const;

 private:
  int fd_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  bool ended_ = false;
};

// Stands where the relay server would: accepts connections and keeps each.
class FakeRelay {
 public:
  FakeRelay();
  ~FakeRelay();
  int64_t Port() const { return port_; }
  // The nth connection accepted (0-based), once it exists.
  RawSocket* WaitConnection(size_t index, std::chrono::milliseconds timeout);

 private:
  network::Listener listener_;
  int64_t port_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<RawSocket>> connections_;
};

}  // namespace protolab::testing
