#include "network/line_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "network/socket.h"

namespace protolab::network {
namespace {

class LineReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  void CloseWriter() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  int fds_[2];
};

TEST_F(LineReaderTest, DeliversLinesOfOneBurstInOrder) {
  ASSERT_FALSE(WriteAll(fds_[1], "first\nsecond\nthi"));
  LineReader reader(fds_[0]);
  EXPECT_EQ(reader.ReadLine().value(), "first\n");
  EXPECT_EQ(reader.ReadLine().value(), "second\n");
  ASSERT_FALSE(WriteAll(fds_[1], "rd\n"));
  EXPECT_EQ(reader.ReadLine().value(), "third\n");
}

TEST_F(LineReaderTest, ReadsLinesOfSeveralMebibytes) {
  const std::string big(5 << 20, 'x');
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
  EXPECT_EQ(rest.error().Message(), "EOF");
}

TEST(WriteAllTest, WriteToAClosedPeerIsAnErrorValue) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[0]);
  Error err = WriteAll(pair[1], "nobody listens\n");
  ::close(pair[1]);
  ASSERT_TRUE(err);  // and the test process is still alive: no SIGPIPE
  EXPECT_EQ(err.Message().rfind("write: ", 0), 0u) << err.Message();
}

}  // namespace
}  // namespace protolab::network
