/*
 * Shared plumbing for the benchmark programs, on raw sockets. Options parses "--name=value"
 * arguments, and RoutesFrom turns the routes option into labelled ports. RegisterWithRelay dials a
 * port, sends a handshake and a 100-byte message to itself, and waits for that line to return
 * before handing back the socket. MessageLine builds JSON message lines of an exact size, and
 * ReadLines counts newlines, passing leftover bytes between calls through carry. Every failure
 * ends the process through Die.
 */
#include "bench_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "network/socket.h"

namespace protolab::bench {

Options::Options(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    const size_t eq = arg.find('=');
    // Each argument needs both the "--" prefix and an "="; a later repeat of a name overwrites the
    // earlier value.
    if (arg.substr(0, 2) != "--" || eq == std::string_view::npos)
      Die("bad argument: " + std::string(arg));
    values_[std::string(arg.substr(2, eq - 2))] = std::string(arg.substr(eq + 1));
  }
}

int64_t Options::Int(const std::string& name, int64_t fallback) const {
  auto it = values_.find(name);
  // strtoll yields 0 for text that is not a number, without any error.
  return it == values_.end() ? fallback : std::strtoll(it->second.c_str(), nullptr, 10);
}

std::string Options::Text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::vector<Route> RoutesFrom(const Options& options) {
  const std::string list = options.Text("routes", "");
  if (list.empty()) return {{"relay", options.Int("port", 8035)}};
  std::vector<Route> routes;
  size_t start = 0;
  // "<=" lets the item after the last comma be read. For "relay:9035,socat:9100" (21 bytes) start
  // goes 0, 11, then 22 and the loop ends; a trailing comma gives an empty item, which dies.
  while (start <= list.size()) {
    const size_t comma = std::min(list.find(',', start), list.size());
    const std::string item = list.substr(start, comma - start);
    const size_t colon = item.find(':');
    // A colon at position 0 would leave an empty label.
    if (colon == std::string::npos || colon == 0) Die("bad route: " + item);
    routes.push_back({item.substr(0, colon), std::strtoll(item.c_str() + colon + 1, nullptr, 10)});
    start = comma + 1;
  }
  return routes;
}

void Die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(1);
}

std::string MessageLine(const std::string& sender, const std::string& receiver, size_t size) {
  const std::string head =
      "{\"id\":7,\"sender\":\"" + sender + "\",\"receiver\":\"" + receiver + "\",\"content\":\"";
  const std::string tail = "\",\"type\":\"MESSAGE\"}\n";
  if (size < head.size() + tail.size()) Die("line size too small");
  // Pads the content with 'c' so the whole line, newline included, is exactly size bytes.
  return head + std::string(size - head.size() - tail.size(), 'c') + tail;
}

void WriteAllOrDie(int fd, std::string_view data) {
  if (Error err = network::WriteAll(fd, data)) Die(err.Message());
}

void ReadLines(int fd, size_t lines, std::string& carry) {
  char buffer[1 << 16];
  // Consumes only up to the newline that completes the count and returns how many bytes of the
  // chunk were used.
  auto take = [&](std::string_view bytes) {
    size_t pos = 0;
    while (lines > 0) {
      const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
      if (nl == nullptr) break;
      pos = static_cast<size_t>(static_cast<const char*>(nl) - bytes.data()) + 1;
      --lines;
    }
    return pos;
  };
  std::string pending;
  // The swap leaves carry empty until leftover bytes are stored again.
  pending.swap(carry);
  const size_t used = take(pending);
  if (lines == 0) {
    carry = pending.substr(used);
    return;
  }
  while (lines > 0) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Die("relay connection ended");
    const std::string_view got(buffer, static_cast<size_t>(n));
    const size_t usedNow = take(got);
    // Only the final chunk's bytes after the last counted newline are kept for the next call.
    if (lines == 0) carry.assign(got.substr(usedNow));
  }
}

int RegisterWithRelay(int64_t port, const std::string& name) {
  Result<int> fd = network::DialLocal(port);
  if (!fd.ok()) Die(fd.error().Message());
  WriteAllOrDie(fd.value(), "{\"id\":0,\"sender\":\"" + name + "\",\"type\":\"HANDSHAKE\"}\n");
  // The line addressed to itself returns only once the relay has registered the name.
  WriteAllOrDie(fd.value(), MessageLine(name, name, 100));
  std::string carry;
  ReadLines(fd.value(), 1, carry);
  return fd.value();
}

}  // namespace protolab::bench
