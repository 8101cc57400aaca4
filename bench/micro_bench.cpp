// Micro-benchmarks of the per-line and per-message work: the line codec, the
// log line's formatting, base64, the cipher and the signatures.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/log.h"
#include "network/line_reader.h"
#include "network/message.h"
#include "network/socket.h"
#include "util/base64.h"
#include "util/util.h"

namespace protolab {
namespace {

// Content shaped like a protocol message with a nonce, names, base64 ciphertext and a hex field.
network::Message TypicalMessage() {
  network::Message msg;
  msg.ID = 3;
  msg.Sender = "Alice";
  msg.Receiver = "Bob";
  msg.Content = "1712345678,Bob,qL2v3Yx9tW0pZr8sKd5fHg==,3b8f2c1e9a7d4f60";
  msg.Type = network::kMessage;
  return msg;
}

// Fixed 32-character hex key for the cipher benchmarks.
const std::string kKey = "0123456789abcdef0123456789abcdef";

void BM_Marshal(benchmark::State& state) {
  const network::Message msg = TypicalMessage();
  // DoNotOptimize keeps the otherwise unused result from being optimized away.
  for (auto _ : state) benchmark::DoNotOptimize(msg.Marshal());
}
BENCHMARK(BM_Marshal);

void BM_ParseMessage(benchmark::State& state) {
  const std::string line = TypicalMessage().Marshal().value();
  for (auto _ : state) benchmark::DoNotOptimize(network::ParseMessage(line));
  // Throughput is counted in bytes of the marshalled line.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_ParseMessage);

void BM_FormatLogLine(benchmark::State& state) {
  const std::string content = TypicalMessage().Content + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(FormatLogLine("[SERVER] ", content));
}
BENCHMARK(BM_FormatLogLine);

void BM_Base64Encode(benchmark::State& state) {
  const std::string data(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) benchmark::DoNotOptimize(util::Base64Encode(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(64)->Arg(4096);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text =
      util::Base64Encode(std::string(static_cast<size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(util::Base64Decode(text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(64)->Arg(4096);

void BM_Encrypt(benchmark::State& state) {
  const std::string plain(static_cast<size_t>(state.range(0)), 'p');
  for (auto _ : state) benchmark::DoNotOptimize(util::Encrypt(plain, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Encrypt)->Arg(48)->Arg(4096);

void BM_Decrypt(benchmark::State& state) {
  // The ciphertext is made once outside the loop, so only decryption is timed.
  const std::string cipher =
      util::Encrypt(std::string(static_cast<size_t>(state.range(0)), 'p'), kKey).value();
  for (auto _ : state) benchmark::DoNotOptimize(util::Decrypt(cipher, kKey));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Decrypt)->Arg(48)->Arg(4096);

void BM_Sign(benchmark::State& state) {
  // A default-constructed seed makes every run sign with the same key pair.
  const util::KeyPair pair = util::KeyPairFromSeed(util::Seed{});
  const std::string msg = "1712345678,Alice,Bob";
  for (auto _ : state) benchmark::DoNotOptimize(util::Sign(msg, pair.privateKey));
}
BENCHMARK(BM_Sign);

void BM_Verify(benchmark::State& state) {
  const util::KeyPair pair = util::KeyPairFromSeed(util::Seed{});
  const std::string msg = "1712345678,Alice,Bob";
  const std::string sig = util::Sign(msg, pair.privateKey);
  for (auto _ : state) benchmark::DoNotOptimize(util::Verify(msg, sig, pair.publicKey));
}
BENCHMARK(BM_Verify);

// After a long line (which grows the reader's buffer), a burst of short lines
// followed by the start of another long line, taken line by line: the time
// should grow linearly with the burst.
void BM_LineReaderBurst(benchmark::State& state) {
  // Built from 26-byte lines until it reaches the range, e.g. 65536 gives 2521 lines, 65546 bytes.
  std::string burst;
  while (burst.size() < static_cast<size_t>(state.range(0))) burst += "a short line of the burst\n";
  // The tail has no newline, so the reader never returns it as a line.
  const std::string tail(1 << 20, 't');
  const std::string text = std::string(4 << 20, 'l') + "\n" + burst + tail;
  // The long line plus each burst line; with range 65536 that is 2522 reads.
  const size_t lines = 1 + burst.size() / 26;
  for (auto _ : state) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) state.SkipWithError("socketpair");
    // The 5 MiB text exceeds the socket buffer, so it is written from another thread while the
    // reader drains it.
    std::thread writer([&] { (void)network::WriteAll(pair[1], text); });
    {
      // The reader is scoped so that it is destroyed before the socket is shut down.
      network::LineReader reader(pair[0]);
      for (size_t i = 0; i < lines; ++i) benchmark::DoNotOptimize(reader.ReadLine());
    }
    ::shutdown(pair[0], SHUT_RDWR);  // the writer's rest of the tail fails and it ends
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
  }
  // Only burst bytes count, since the burst is what is measured.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(burst.size()));
}
// Runs for 64, 128, 256 and 512 KiB bursts.
BENCHMARK(BM_LineReaderBurst)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace protolab

BENCHMARK_MAIN();
