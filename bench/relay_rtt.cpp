// Round-trip probe against a running lab's relay: A -> relay -> B -> relay -> A,
// one line in flight, timed per round. The floor, measured in the same run and
// interleaved with it, is a direct loopback round trip of the same line to an
// echoing socket (A -> B -> A), so the ratio says what the relay adds.
//
// With several routes (the relay itself and proxies in front of it), each
// route gets its own A and B on the same lab, and all routes and the floor
// take turns block by block.
//
//   relay_rtt --port=8035 [--rounds=20000] [--size=130]
//   relay_rtt --routes=relay:8035,socat:9100,proxy:9101 ...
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
  const std::vector<Route> routes = RoutesFrom(options);
  const size_t rounds = static_cast<size_t>(options.Int("rounds", 20000));
  const size_t size = static_cast<size_t>(options.Int("size", 130));
  constexpr size_t kBlocks = 10;  // routes and floor alternate in blocks
  const size_t perBlock = std::max<size_t>(1, rounds / kBlocks);

  struct Way {
    int fd = -1;
    std::string toB;
    std::string carry;
    std::vector<double> micros;
  };
  std::vector<Way> ways;
  std::vector<std::thread> echoes;
  for (const Route& route : routes) {
    const std::string nameA = route.label + "-rtt-a", nameB = route.label + "-rtt-b";
    const int a = RegisterWithRelay(route.port, nameA);
    const int b = RegisterWithRelay(route.port, nameB);
    ways.push_back({a, MessageLine(nameA, nameB, size), "", {}});
    echoes.emplace_back(Echo, b, b, MessageLine(nameB, nameA, size), perBlock * kBlocks);
  }
  const auto [direct, echo] = LoopbackPair();
  Way floor{direct, MessageLine("rtt-a", "rtt-b", size), "", {}};
  echoes.emplace_back(Echo, echo, echo, MessageLine("rtt-b", "rtt-a", size), perBlock * kBlocks);

  auto timeRounds = [&](Way& way) {
    for (size_t i = 0; i < perBlock; ++i) {
      const Clock::time_point t0 = Clock::now();
      WriteAllOrDie(way.fd, way.toB);
      ReadLines(way.fd, 1, way.carry);
      way.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  };
  for (size_t block = 0; block < kBlocks; ++block) {
    for (Way& way : ways) timeRounds(way);
    timeRounds(floor);
  }
  for (std::thread& t : echoes) t.join();

  const Percentiles base = Of(floor.micros);
  for (size_t r = 0; r < routes.size(); ++r) {
    const Percentiles via = Of(ways[r].micros);
    std::printf(
        "route=%s rounds=%zu size=%zu p50_us=%.1f p99_us=%.1f direct_p50_us=%.1f "
        "direct_p99_us=%.1f ratio_p50=%.2f\n",
        routes[r].label.c_str(), ways[r].micros.size(), size, via.p50, via.p99, base.p50, base.p99,
        via.p50 / base.p50);
  }
  return 0;
}
