// What the relay benchmarks share: options, a registered relay connection and
// line helpers over plain sockets, so that the figures measure the relay and
// not a client library.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace protolab::bench {

using Clock = std::chrono::steady_clock;

// "--name=value" arguments; Int returns the fallback when a name is absent.
class Options {
 public:
  Options(int argc, char** argv);
  int64_t Int(const std::string& name, int64_t fallback) const;
  std::string Text(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

// One way to the relay: straight to its port, or through a proxy in front of
// it. Names registered through a route carry its label, so routes can share
// one running lab.
struct Route {
  std::string label;
  int64_t port = 0;
};

// "--routes=relay:9035,socat:9100,proxy:9101"; without it, the relay alone at
// "--port" (default 8035).
std::vector<Route> RoutesFrom(const Options& options);

// Ends the program with a message on standard error.
[[noreturn]] void Die(const std::string& message);

// A message line of exactly `size` bytes (newline included) from sender to receiver.
std::string MessageLine(const std::string& sender, const std::string& receiver, size_t size);

// A socket registered with the relay under `name`: handshaken, and confirmed by
// a line addressed to itself coming back, so others may send to it at once.
int RegisterWithRelay(int64_t port, const std::string& name);

// Reads until `lines` newlines have arrived; bytes after the last one are kept
// in `carry` for the next call.
void ReadLines(int fd, size_t lines, std::string& carry);

void WriteAllOrDie(int fd, std::string_view data);

}  // namespace protolab::bench
