/*
 * Tests LineReader over Unix socket pairs. ReadLine returns a line as an owned string and Next
 * returns it as a view, and both keep the trailing newline. Input that ends inside a line yields
 * an "EOF" error. The tests cover how the reader handles lines of several mebibytes, arbitrary
 * chunk boundaries, and the cost of moving buffered bytes, and check that its buffer shrinks again
 * after DoneWithLine. WriteAll reports failure as a non-empty Error, so success tests false.
 */
#include "network/line_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "network/socket.h"

namespace protolab::network {
namespace {

class LineReaderTest : public ::testing::Test {
 protected:
  // fds_[0] is the reading end and fds_[1] the writing end.
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  // Marking the writer as -1 stops TearDown from closing it a second time.
  void CloseWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2];
};

TEST_F(LineReaderTest, DeliversLinesOfOneBurstInOrder) {
  // The unfinished "thi" stays buffered until "rd\n" completes it into "third\n".
  ASSERT_FALSE(WriteAll(fds_[1], "first\nsecond\nthi"));
  LineReader reader(fds_[0]);
  EXPECT_EQ(reader.ReadLine().value(), "first\n");
  EXPECT_EQ(reader.ReadLine().value(), "second\n");
  ASSERT_FALSE(WriteAll(fds_[1], "rd\n"));
  EXPECT_EQ(reader.ReadLine().value(), "third\n");
}

TEST_F(LineReaderTest, ReadsLinesOfSeveralMebibytes) {
  const std::string big(5 << 20, 'x');
  // The write runs on its own thread because 5 MiB does not fit in the socket buffer, and WriteAll
  // would block until the reader drains it.
  std::thread writer([&] { ASSERT_FALSE(WriteAll(fds_[1], big + "\nnext\n")); });
  LineReader reader(fds_[0]);
  Result<std::string> line = reader.ReadLine();
  writer.join();
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value(), big + "\n");
  EXPECT_EQ(reader.ReadLine().value(), "next\n");
}

TEST_F(LineReaderTest, EndOfInputMidLineIsAnError) {
  ASSERT_FALSE(WriteAll(fds_[1], "whole\npart"));
  CloseWriter();
  LineReader reader(fds_[0]);
  EXPECT_EQ(reader.ReadLine().value(), "whole\n");
  Result<std::string> rest = reader.ReadLine();
  ASSERT_FALSE(rest.ok());
  // The unfinished "part" is dropped rather than returned, and the error says only "EOF".
  EXPECT_EQ(rest.error().Message(), "EOF");
}

// The same text cut into chunks of many sizes always yields the same lines.
TEST_F(LineReaderTest, YieldsTheSameLinesWhateverTheChunking) {
  std::vector<std::string> lines = {
      "a\n", "\n",   std::string(100000, 'l') + "\n", "short\n", std::string(5000, 'm') + "\n",
      "\n",  "end\n"};
  std::string text;
  for (const std::string& line : lines) text += line;
  // Sizes of 1 and 7 bytes split every line. 4095 and 65537 cut the long lines at odd places, and
  // the whole text arrives as one write.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4095}, size_t{65537}, text.size()}) {
    SCOPED_TRACE(chunk);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread writer([&] {
      for (size_t at = 0; at < text.size(); at += chunk) {
        ASSERT_FALSE(WriteAll(pair[1], std::string_view(text).substr(at, chunk)));
      }
      ::close(pair[1]);
    });
    LineReader reader(pair[0]);
    for (const std::string& expected : lines) {
      Result<std::string_view> line = reader.Next();
      ASSERT_TRUE(line.ok());
      ASSERT_EQ(line.value(), expected);
    }
    // Closing pair[1] in the writer thread is what makes Next report EOF after the last line.
    EXPECT_EQ(reader.Next().error().Message(), "EOF");
    writer.join();
    ::close(pair[0]);
  }
}

// A burst of short lines followed by a long line: taking the short lines must
// not move the long line's received part each time (which costs time quadratic
// in the burst); every received byte is moved at most once.
TEST_F(LineReaderTest, MovesEachByteAtMostOnceInABurst) {
  std::string burst;
  for (int i = 0; i < 20000; ++i) burst += "line " + std::to_string(i) + "\n";
  const std::string tail(1 << 20, 't');
  std::thread writer([&] { ASSERT_FALSE(WriteAll(fds_[1], burst + tail + "\n")); });
  LineReader reader(fds_[0]);
  for (int i = 0; i < 20000; ++i) {
    Result<std::string_view> line = reader.Next();
    ASSERT_TRUE(line.ok());
    ASSERT_EQ(line.value(), "line " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(reader.Next().value(), tail + "\n");
  writer.join();
  // The bound is exactly every byte received once: the burst, the tail and its newline.
  EXPECT_LE(reader.BytesMovedForTesting(), burst.size() + tail.size() + 1);
}

TEST_F(LineReaderTest, ShrinksBackAfterAHugeLine) {
  const std::string big(8 << 20, 'x');
  std::thread writer([&] { ASSERT_FALSE(WriteAll(fds_[1], big + "\nafter\n")); });
  LineReader reader(fds_[0]);
  Result<std::string_view> line = reader.Next();
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line.value().size(), big.size() + 1);
  // While the 8 MiB line is being viewed, the buffer must be at least that large.
  EXPECT_GE(reader.CapacityForTesting(), big.size());
  reader.DoneWithLine();
  writer.join();
  // After DoneWithLine the buffer has shrunk to 64 KiB or less, even though more input is still to
  // be read.
  EXPECT_LE(reader.CapacityForTesting(), 64u * 1024);
  EXPECT_EQ(reader.Next().value(), "after\n");
}

TEST(WriteAllTest, WriteToAClosedPeerIsAnErrorValue) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[0]);
  Error err = WriteAll(pair[1], "nobody listens\n");
  ::close(pair[1]);
  ASSERT_TRUE(err);  // and the test process is still alive: no SIGPIPE
  // rfind with position 0 checks only for the "write: " prefix at the start of the message.
  EXPECT_EQ(err.Message().rfind("write: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace protolab::network
