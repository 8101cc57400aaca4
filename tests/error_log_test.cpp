/*
 * Tests the error, result and logging helpers. Errors gain context with Wrap, and Result holds
 * either a value or an Error. Each log line is a prefix, a 20-character time stamp, the message
 * and exactly one newline. Lines from concurrent Loggers reach the sink whole, and a fatal line,
 * or an exception escaping a thread body under FatalOnException, ends the process with exit code 1
 * after writing that one line to stderr.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fatal_on_exception.h"
#include "base/log.h"
#include "support/stamp.h"

namespace protolab {
namespace {

TEST(ErrorTest, WrapsOutermostContextFirst) {
  Error inner = Error::New("EOF");
  // Each Wrap adds its context in front, so the context added last ends up first in the message.
  Error outer = inner.Wrap("read message").Wrap("parse and forward message");
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer.Message(), "parse and forward message: read message: EOF");
  // Wrapping an empty Error still gives an empty Error, so Wrap cannot turn success into failure.
  EXPECT_FALSE(Error().Wrap("context"));
}

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<int> value = 7;
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);
  EXPECT_FALSE(value.error());
  Result<int> failure = Error::New("bad");
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().Message(), "bad");
}

TEST(LoggerTest, FormatsPrefixStampAndOneNewline) {
  for (const char* message : {"hello", "hello\n"}) {
    const std::string line = FormatLogLine("[SERVER] ", message);
    // "[SERVER] " is 9 bytes, the stamp is 20, and "hello\n" is 6, giving 35 for both inputs; a
    // message that already ends in a newline does not get a second one.
    ASSERT_EQ(line.size(), 9u + 20u + 6u) << line;
    EXPECT_TRUE(testing::IsStampAt(line, 9)) << line;
    EXPECT_EQ(testing::WithoutStamp(line), "[SERVER] hello\n");
  }
  const std::string empty = FormatLogLine("", "");
  EXPECT_TRUE(testing::IsStampAt(empty, 0));
  // With no prefix the stamp starts at byte 0, and an empty message leaves only the newline after
  // it.
  EXPECT_EQ(empty.substr(20), "\n");
}

TEST(LoggerTest, LinesOfManyThreadsStayWhole) {
  std::vector<std::string> lines;
  SetLogSinkForTesting([&](std::string_view line) { lines.emplace_back(line); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      Logger log("[T" + std::to_string(t) + "] ");
      for (int i = 0; i < 200; ++i) log.Print(std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& t : threads) t.join();
  SetLogSinkForTesting(nullptr);
  // 8 threads times 200 lines each gives 1600 lines, so none was lost or split into two.
  ASSERT_EQ(lines.size(), 1600u);
  for (const std::string& line : lines) {
    // line[2] is the thread digit after "[T", mapped to that thread's letter; "[T3] " maps to 'd'.
    const char letter = line[2] - '0' + 'a';
    // The last 101 bytes must be the thread's 100 letters plus one newline, so no line mixes in
    // bytes from another thread.
    EXPECT_EQ(line.substr(line.size() - 101), std::string(100, letter) + "\n");
  }
}

TEST(LoggerDeathTest, FatalWritesTheLineAndExitsWithOne) {
  // The threadsafe style runs the death statement in a newly started process rather than forking
  // one that may already hold threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WriteStdout("pending output");
        Logger("[CLIENT BOB] ").Fatal("message callback: invalid mac");
      },
      ::testing::ExitedWithCode(1),
      R"(^\[CLIENT BOB\] [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} message callback: invalid mac
$)");
}

TEST(LoggerDeathTest, AnExceptionAtTheTopOfAThreadEndsThroughTheFatalLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::function<void()> body;
    std::string expected;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, "handle connection: std::bad_alloc"},
      {[] {
         // The expected text is the platform's message for this error code, with the context
         // placed in front of it.
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       "handle connection: Resource temporarily unavailable"},
      {[] { throw 7; }, "handle connection: unknown exception"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          std::thread([&] {
            // If FatalOnException let the thread finish normally, the exit(0) below would give
            // code 0 and fail the check.
            FatalOnException(Logger("[SERVER] "), "handle connection", c.body);
          }).join();
          std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        R"(^\[SERVER\] [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} )" + c.expected + "\n$");
  }
}

}  // namespace
}  // namespace protolab
