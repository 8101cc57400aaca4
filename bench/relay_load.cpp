// Load generator against a running lab's relay: pairs of registered names,
// each sender pipelining message lines to its receiver as fast as the relay
// takes them. Reports lines per second from the first write to the last
// delivery.
//
// With several routes (the relay itself and proxies in front of it), each
// route gets pairs of its own on the same lab, and the routes take turns,
// `repeat` times over, so that their figures share the machine's conditions.
//
//   relay_load --port=8035 [--pairs=4] [--lines=200000] [--size=130]
//   relay_load --routes=relay:8035,socat:9100,proxy:9101 [--repeat=3] ...
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.h"

using namespace protolab::bench;

namespace {

struct Pair {
  int sender = -1, receiver = -1;
  std::string line;
};

std::vector<Pair> RegisterPairs(const Route& route, int pairs, size_t size) {
  std::vector<Pair> registered;
  for (int i = 0; i < pairs; ++i) {
    const std::string a = route.label + "-load-" + std::to_string(i) + "-a";
    const std::string b = route.label + "-load-" + std::to_string(i) + "-b";
    Pair pair;
    pair.receiver = RegisterWithRelay(route.port, b);
    pair.sender = RegisterWithRelay(route.port, a);
    pair.line = MessageLine(a, b, size);
    registered.push_back(std::move(pair));
  }
  return registered;
}

// Every sender pipelines `lines` lines; returns the seconds until the last
// one was delivered.
double Load(const std::vector<Pair>& pairs, size_t lines) {
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (const Pair& pair : pairs) {
    threads.emplace_back([&pair, lines] {
      constexpr size_t kPerWrite = 64;  // lines handed to the kernel per write
      std::string chunk;
      for (size_t k = 0; k < kPerWrite; ++k) chunk += pair.line;
      for (size_t sent = 0; sent < lines; sent += kPerWrite) {
        const size_t n = std::min(kPerWrite, lines - sent);
        WriteAllOrDie(pair.sender, std::string_view(chunk).substr(0, n * pair.line.size()));
      }
    });
    threads.emplace_back([&pair, lines] {
      std::string carry;
      ReadLines(pair.receiver, lines, carry);
    });
  }
  for (std::thread& t : threads) t.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const Options options(argc, argv);
  const std::vector<Route> routes = RoutesFrom(options);
  const int pairs = static_cast<int>(options.Int("pairs", 4));
  const size_t lines = static_cast<size_t>(options.Int("lines", 200000));
  const size_t size = static_cast<size_t>(options.Int("size", 130));
  const int repeat = static_cast<int>(options.Int("repeat", 1));

  std::vector<std::vector<Pair>> pairsOf;
  for (const Route& route : routes) pairsOf.push_back(RegisterPairs(route, pairs, size));

  for (int turn = 0; turn < repeat; ++turn) {
    for (size_t r = 0; r < routes.size(); ++r) {
      const double seconds = Load(pairsOf[r], lines);
      const double total = static_cast<double>(lines) * pairs;
      std::printf("route=%s pairs=%d lines=%zu size=%zu seconds=%.3f lines_per_second=%.0f\n",
                  routes[r].label.c_str(), pairs, lines * pairs, size, seconds, total / seconds);
      std::fflush(stdout);
    }
  }
  return 0;
}
