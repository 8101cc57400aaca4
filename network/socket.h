// Thin POSIX socket helpers with error values instead of errno.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace protolab::network {

// Listening sockets for one port. By default only the loopback addresses
// (127.0.0.1, and ::1 where the host has IPv6): an open relay would let any
// host on the network inject lines or stop the lab. PROTOLAB_LISTEN_ADDRESS
// names another address (for example 0.0.0.0 or ::) on purpose.
class Listener {
 public:
  static Result<Listener> Open(int64_t port);
  // One socket on exactly this numeric address.
  static Result<Listener> OpenOn(const std::string& host, int64_t port);
  // The port bound (the one picked when 0 was asked for).
  int64_t Port() const;

  // Blocks until a connection arrives on any of the sockets.
  Result<int> Accept() const;

  // Makes a blocked Accept return an error; for owners that stop listening.
  void Shutdown() const;
  // Releases the sockets; for owners that listen for less than the process's life.
  void Close();

 private:
  std::vector<int> fds_;
};

// Dials the local host: 127.0.0.1 first, then ::1.
Result<int> DialLocal(int64_t port);

// "ip:port", or "[ip]:port" for IPv6.
std::string PeerAddress(int fd);

// Writes every byte; a peer that has gone yields an error, never SIGPIPE.
Error WriteAll(int fd, std::string_view data);

}  // namespace protolab::network
