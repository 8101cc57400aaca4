// Thin POSIX socket helpers with error values instead of errno.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace protolab::network {

// Listening sockets for one port, owned and closed with the object. Always on
// the loopback addresses (127.0.0.1, and ::1 where the host has IPv6), so that
// the local parties can dial whatever else is chosen: an open relay would let
// any host on the network inject lines or stop the lab. `address`, a numeric
// IPv4 or IPv6 address, adds that address; a wildcard (0.0.0.0 or ::) replaces
// the loopback sockets it covers, and :: takes IPv4 connections too.
class Listener {
 public:
  static Result<Listener> Open(int64_t port, const std::string& address = "");
  // One socket on exactly this numeric address (no loopback added).
  static Result<Listener> OpenOn(const std::string& host, int64_t port);
  // An empty listener, until one is moved in.
  Listener() = default;

  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // The port bound (the one picked when 0 was asked for).
  int64_t Port() const;

  // Blocks until a connection arrives on any of the sockets.
  Result<int> Accept() const;

  // Makes a blocked Accept return an error; for owners that stop listening.
  void Shutdown() const;
  // Releases the sockets; for owners that listen for less than the process's life.
  void Close();

 private:
  void CloseAll();

  std::vector<int> fds_;
};

// Whether text is a numeric IPv4 or IPv6 address, the form Listener takes.
bool IsNumericAddress(const std::string& text);

// Dials the local host: 127.0.0.1 first, then ::1.
Result<int> DialLocal(int64_t port);

// "ip:port", or "[ip]:port" for IPv6.
std::string PeerAddress(int fd);

// Writes every byte; a peer that has gone yields an error, never SIGPIPE.
Error WriteAll(int fd, std::string_view data);

}  // namespace protolab::network
