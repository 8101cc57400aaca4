// A leg's queue over a socket pair: lines written by the thread that queued
// them or by the queue's writer thread arrive whole, exactly and in order.
#include "workbench/engine/line_queue.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace protolab::testing {
namespace {

using workbench::LineQueue;
using workbench::LineStream;
using workbench::QueuedLine;

QueuedLine Item(int64_t seq, std::string text, bool held = false) {
  QueuedLine item;
  item.seq = seq;
  item.text = std::move(text);
  item.held = held;
  return item;
}

// Reads everything the other end writes until it closes.
std::string ReadAll(int fd) {
  std::string all;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return all;
    all.append(chunk, static_cast<size_t>(n));
  }
}

struct SocketPair {
  SocketPair() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;  // so that a write takes only part of a long line
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  }
  ~SocketPair() { ::close(fds[1]); }
  int fds[2] = {-1, -1};
};

// Lines far longer than the socket takes at once, written now by the queuing
// thread while the reader is not reading yet: what the socket does not take
// is left to the writer thread, and lines queued meanwhile follow it.
TEST(LineQueueTest, WhatTheSocketDoesNotTakeAtOnceFollowsInOrder) {
  SocketPair pair;
  LineStream stream(pair.fds[0]);
  std::string expected;
  {
    LineQueue queue(stream);
    for (int i = 0; i < 40; ++i) {
      std::string line(i % 3 == 0 ? 300000 : 20, static_cast<char>('a' + i % 26));
      line += '\n';
      expected += line;
      ASSERT_TRUE(queue.Queue(Item(i + 1, line)));
      if (i % 5 == 4) queue.WriteNow();  // several lines wait behind the first
    }
    QueuedLine end;
    end.end = true;
    ASSERT_TRUE(queue.Push(std::move(end)));
    const std::string received = ReadAll(pair.fds[1]);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
  }
}

// A held line stops the queue for both writers until it is let go.
TEST(LineQueueTest, NothingPassesAHeldLine) {
  SocketPair pair;
  LineStream stream(pair.fds[0]);
  LineQueue queue(stream);
  ASSERT_TRUE(queue.Queue(Item(1, "one\n")));
  ASSERT_TRUE(queue.Queue(Item(2, "two\n", /*held=*/true)));
  ASSERT_TRUE(queue.Queue(Item(3, "three\n")));
  queue.WriteNow();
  char buffer[64];
  ASSERT_EQ(::read(pair.fds[1], buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "one\n");
  ASSERT_TRUE(queue.Unhold(2, "TWO\n"));
  std::string rest;
  while (rest.size() < 10) {
    const ssize_t n = ::read(pair.fds[1], buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    rest.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(rest, "TWO\nthree\n");
}

}  // namespace
}  // namespace protolab::testing
