// The line reader fed the same bytes in arbitrary chunks delivers the same
// lines whatever the chunking, and then the end of input.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "network/line_reader.h"
#include "network/socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  FUZZ_REQUIRE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  FuzzedDataProvider provider(data, size);
  protolab::network::LineReader reader(fds[0]);
  std::string sent, pending;
  std::vector<std::string> expected, received;
  // Each write stays a buffer of its own in the socket until the reader reads,
  // so a long run of small chunks without a newline would fill the socket and
  // block the write: the input ends after that many unread writes.
  constexpr int kMaxUnreadWrites = 64;
  int unread_writes = 0;
  while (provider.remaining_bytes() > 0 && unread_writes < kMaxUnreadWrites) {
    const size_t length = provider.ConsumeIntegralInRange<size_t>(1, 512);
    const std::string chunk = provider.ConsumeBytesAsString(length);
    FUZZ_REQUIRE(!protolab::network::WriteAll(fds[1], chunk));
    ++unread_writes;
    for (char c : chunk) {
      pending += c;
      if (c == '\n') expected.push_back(std::move(pending)), pending.clear();
    }
    // Read only lines that are complete in the socket, so no read blocks and
    // the reader sees the stream cut where the chunks end.
    while (received.size() < expected.size()) {
      protolab::Result<std::string> line = reader.ReadLine();
      FUZZ_REQUIRE(line.ok());
      received.push_back(line.value());
      unread_writes = 0;
    }
  }
  FUZZ_REQUIRE(received == expected);
  ::shutdown(fds[1], SHUT_WR);
  protolab::Result<std::string> end = reader.ReadLine();
  FUZZ_REQUIRE(!end.ok() && end.error().Message() == "EOF");  // an unfinished line is dropped
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
