// Load generator against a running lab's relay: pairs of registered names,
// each sender pipelining message lines to its receiver as fast as the relay
// takes them. Reports lines per second from the first write to the last
// delivery.
//
//   relay_load --port=8035 [--pairs=4] [--lines=200000] [--size=130]
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_peer.h"

using namespace protolab::bench;

int main(int argc, char** argv) {
  const Options options(argc, argv);
  const int64_t port = options.Int("port", 8035);
  const int pairs = static_cast<int>(options.Int("pairs", 4));
  const size_t lines = static_cast<size_t>(options.Int("lines", 200000));
  const size_t size = static_cast<size_t>(options.Int("size", 130));

  std::vector<int> senders, receivers;
  std::vector<std::string> lineOf;
  for (int i = 0; i < pairs; ++i) {
    const std::string a = "load-" + std::to_string(i) + "-a";
    const std::string b = "load-" + std::to_string(i) + "-b";
    receivers.push_back(RegisterWithRelay(port, b));
    senders.push_back(RegisterWithRelay(port, a));
    lineOf.push_back(MessageLine(a, b, size));
  }

  const Clock::time_point start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < pairs; ++i) {
    threads.emplace_back([&, i] {
      constexpr size_t kPerWrite = 64;  // lines handed to the kernel per write
      std::string chunk;
      for (size_t k = 0; k < kPerWrite; ++k) chunk += lineOf[i];
      for (size_t sent = 0; sent < lines; sent += kPerWrite) {
        const size_t n = std::min(kPerWrite, lines - sent);
        WriteAllOrDie(senders[i], std::string_view(chunk).substr(0, n * lineOf[i].size()));
      }
    });
    threads.emplace_back([&, i] {
      std::string carry;
      ReadLines(receivers[i], lines, carry);
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double total = static_cast<double>(lines) * pairs;
  std::printf("pairs=%d lines=%zu size=%zu seconds=%.3f lines_per_second=%.0f\n", pairs,
              lines * pairs, size, seconds, total / seconds);
  return 0;
}
