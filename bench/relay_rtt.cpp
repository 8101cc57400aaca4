// Round-trip probe against a running lab's relay: A -> relay -> B -> relay -> A,
// one line in flight, timed per round. The floor, measured in the same run and
// interleaved with it, is a direct loopback round trip of the same line to an
// echoing socket (A -> B -> A), so the ratio says what the relay adds.
//
//   relay_rtt --port=8035 [--rounds=20000] [--size=130]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.h"

using namespace protolab::bench;

namespace {

// A connected loopback pair through a real TCP listener.
std::pair<int, int> LoopbackPair() {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(listener, 1) < 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
    Die("loopback listener");
  }
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) < 0) Die("loopback connect");
  const int server = ::accept(listener, nullptr, nullptr);
  ::close(listener);
  return {client, server};
}

// Echoes `rounds` lines from `in` as `reply` on `out`.
void Echo(int in, int out, const std::string& reply, size_t rounds) {
  std::string carry;
  for (size_t i = 0; i < rounds; ++i) {
    ReadLines(in, 1, carry);
    WriteAllOrDie(out, reply);
  }
}

struct Percentiles {
  double p50, p99;
};

Percentiles Of(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  return {at(0.50), at(0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options(argc, argv);
  const int64_t port = options.Int("port", 8035);
  const size_t rounds = static_cast<size_t>(options.Int("rounds", 20000));
  const size_t size = static_cast<size_t>(options.Int("size", 130));
  constexpr size_t kBlocks = 10;  // relay and floor alternate in blocks
  const size_t perBlock = std::max<size_t>(1, rounds / kBlocks);

  const int a = RegisterWithRelay(port, "rtt-a");
  const int b = RegisterWithRelay(port, "rtt-b");
  const std::string toB = MessageLine("rtt-a", "rtt-b", size);
  const std::string toA = MessageLine("rtt-b", "rtt-a", size);
  const auto [direct, echo] = LoopbackPair();

  std::thread relayEcho(Echo, b, b, toA, perBlock * kBlocks);
  std::thread directEcho(Echo, echo, echo, toA, perBlock * kBlocks);
  std::vector<double> viaRelay, floor;
  std::string carryRelay, carryDirect;
  auto timeRounds = [&](int fd, const std::string& line, std::string& carry,
                        std::vector<double>& into) {
    for (size_t i = 0; i < perBlock; ++i) {
      const Clock::time_point t0 = Clock::now();
      WriteAllOrDie(fd, line);
      ReadLines(fd, 1, carry);
      into.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  };
  for (size_t block = 0; block < kBlocks; ++block) {
    timeRounds(a, toB, carryRelay, viaRelay);
    timeRounds(direct, toB, carryDirect, floor);
  }
  relayEcho.join();
  directEcho.join();

  const Percentiles relay = Of(viaRelay), base = Of(floor);
  std::printf(
      "rounds=%zu size=%zu relay_p50_us=%.1f relay_p99_us=%.1f direct_p50_us=%.1f "
      "direct_p99_us=%.1f ratio_p50=%.2f\n",
      viaRelay.size(), size, relay.p50, relay.p99, base.p50, base.p99, relay.p50 / base.p50);
  return 0;
}
