// The terminal view: colours on a pseudo-terminal only, none when piped or
// with NO_COLOR; rows cut to the width with the full length shown; lab lines
// classified by their prefix.
#include "workbench/view/terminal_view.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "workbench/run/lab_line.h"

namespace protolab::workbench {
namespace {

// A parsed MESSAGE from sender to Bob with id 2 on leg 1; the record is parsed back from the
// marshalled bytes, so raw and record agree, as the row checked for "leg 1↑  #2 MESSAGE  hello"
// needs.
Event LineFrom(const std::string& sender, const std::string& content) {
  Event e;
  e.seq = 3;
  e.leg = 1;
  e.party = sender;
  e.raw = network::Message{2, sender, "Bob", content, "MESSAGE"}.Marshal().value();
  e.record = network::ParseMessage(e.raw).value();
  return e;
}

// Rows of every kind, plain and coloured, cut and whole, with bytes that
// need escapes or are not UTF-8.
std::vector<std::pair<Event, ViewStyle>> RowCases() {
  std::vector<std::pair<Event, ViewStyle>> cases;
  // Every line event is on leg 2 as party Alice; the record is filled only when raw parses, so the
  // non-JSON case keeps an empty record and shows as "? → ?" and "unparsed".
  auto line = [](int64_t seq, double time, const std::string& raw) {
    Event e;
    e.seq = seq;
    e.time = time;
    e.leg = 2;
    e.party = "Alice";
    e.raw = raw;
    Result<network::Message> record = network::ParseMessage(raw);
    if (record.ok()) e.record = record.value();
    return e;
  };
  const std::string plain =
      network::Message{7, "Alice", "Bob", std::string(120, 'c'), "MESSAGE"}.Marshal().value();
  const std::string shortLine = network::Message{1, "Alice", "", "hi", ""}.Marshal().value();
  const std::string escaped =
      network::Message{3, "Bob", "Trent", "tab\there\nnew \x01 é ✓", "MESSAGE"}.Marshal().value();
  // 90 bytes of x plus é✓é✓ (2+3+2+3 bytes) make 100 bytes, the length the cut row reports, though
  // the text has fewer characters.
  const std::string wide =
      network::Message{4, "Trent", "Alice", std::string(90, 'x') + "é✓é✓", "MESSAGE"}
          .Marshal()
          .value();
  std::vector<Event> events;
  events.push_back(line(1, 0.0004, plain));
  events.push_back(line(12345, 12.3456, shortLine));
  // Seq 123456 overflows the five-wide column and time 99999.9995 rounds up to 100000.000 at three
  // decimals, so this row's later columns start further right.
  events.push_back(line(123456, 99999.9995, escaped));
  events.push_back(line(9, 1.5, wide));
  // Bytes that are not UTF-8 appear as U+FFFD each, and the control byte and newline as escapes,
  // as the expected rows show.
  events.push_back(line(10, 2.25, "not json \xff\xfe\x02 at all\n"));
  Event dropped = line(11, 3, plain);
  dropped.fate = Fate::kDropped;
  dropped.rule = "drop-it";
  dropped.error = "leg 3: the server side is closed";
  events.push_back(dropped);
  Event redirected = line(12, 4, escaped);
  redirected.fate = Fate::kRedirected;
  redirected.to = Endpoint{5, Direction::kToParty};
  events.push_back(redirected);
  Event replayed = line(13, 5, shortLine);
  replayed.fate = Fate::kReplayed;
  replayed.from = 4;
  replayed.direction = Direction::kToParty;
  events.push_back(replayed);
  Event decision;
  decision.kind = EventKind::kDecision;
  decision.seq = 14;
  decision.time = 6;
  decision.from = 3;
  decision.fate = Fate::kEdited;
  decision.to = Endpoint{1, Direction::kToServer};
  events.push_back(decision);
  Event leg;
  leg.kind = EventKind::kLeg;
  leg.seq = 15;
  leg.leg = 3;
  leg.party = "Bob";
  leg.legState = "server-closed";
  leg.detail = "read: reset\n";
  events.push_back(leg);
  // Each detail is the 20-byte stamp plus 13 or 7 bytes plus 150 dots; the rows report 163 and 157
  // bytes, lengths without the stamp, which is not shown either.
  for (const bool flag : {false, true}) {
    Event lab;
    lab.kind = EventKind::kLab;
    lab.seq = 16;
    lab.detail = "2024/01/02 03:04:05 " + std::string(flag ? "flag{x}" : "Alice and Bob") +
                 std::string(150, '.');
    lab.flag = flag;
    lab.outcome = true;
    events.push_back(lab);
  }
  Event run;
  run.kind = EventKind::kRun;
  run.seq = 18;
  run.detail = "sla";
  run.runState = "exited";
  run.pid = 42;
  run.exitStatus = 1;
  events.push_back(run);
  // Each event is paired with a plain 100-column style and then a coloured 60-column one, so the
  // expected rows alternate plain and coloured.
  for (const Event& e : events) {
    for (const ViewStyle& style : {ViewStyle{false, 100}, ViewStyle{true, 60}}) {
      cases.emplace_back(e, style);
    }
  }
  return cases;
}

// The exact bytes of every kind of row, as the view has always written them.
TEST(TerminalViewTest, RowsKeepTheirExactBytes) {
  const char* const expected[] = {
      "    1    0.000  Alice → Bob       leg 2↑  #7 MESSAGE  ccccccccccccccccccccccccccccccccc… "
      "(120 bytes)",
      "    1    0.000  \x1b[34mAlice → Bob     \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #7 MESSAGE  "
      "ccccccccccc… (120 bytes)",
      "12345   12.346  Alice → -         leg 2↑  #1 -  hi",
      "12345   12.346  \x1b[34mAlice → -       \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #1 -  hi",
      "123456 100000.000  Bob → Trent       leg 2↑  #3 MESSAGE  tab\\there\\nnew \\x01 é ✓",
      "123456 100000.000  \x1b[32mBob → Trent     \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #3 MESSAGE  "
      "tab\\there\\nnew \\x01 é ✓",
      "    9    1.500  Trent → Alice     leg 2↑  #4 MESSAGE  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx… "
      "(100 bytes)",
      "    9    1.500  \x1b[35mTrent → Alice   \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #4 MESSAGE  "
      "xxxxxxxxxxx… (100 bytes)",
      "   10    2.250  ? → ?             leg 2↑  unparsed  not json \uFFFD\uFFFD\\x02 at all\\n",
      "   10    2.250  \x1b[34m? → ?           \x1b[0m  \x1b[2mleg 2↑\x1b[0m  unparsed  not json "
      "\uFFFD\uFFFD\\x02 at all\\n",
      "   11    3.000  Alice → Bob       leg 2↑  #7 MESSAGE  ccccccccccc… (120 bytes)  ✗ dropped "
      "[drop-it] (leg 3: the server side is closed)",
      "   11    3.000  \x1b[34mAlice → Bob     \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #7 MESSAGE  "
      "ccccccccccc… (120 bytes)  \x1b[1m✗ dropped [drop-it] (leg 3: the server side is "
      "closed)\x1b[0m",
      "   12    4.000  Bob → Trent       leg 2↑  #3 MESSAGE  tab\\there\\nnew \\x01 é ✓  ↪ to leg "
      "5↓",
      "   12    4.000  \x1b[32mBob → Trent     \x1b[0m  \x1b[2mleg 2↑\x1b[0m  #3 MESSAGE  "
      "tab\\there\\nnew \\x01 é ✓  \x1b[1m↪ to leg 5↓\x1b[0m",
      "   13    5.000  Alice → -         leg 2↓  #1 -  hi  ⟳ replay of #4",
      "   13    5.000  \x1b[34mAlice → -       \x1b[0m  \x1b[2mleg 2↓\x1b[0m  #1 -  hi  \x1b[1m⟳ "
      "replay of #4\x1b[0m",
      "   14    6.000     ↳ #3 edited to leg 1↑",
      "   14    6.000  \x1b[1m   ↳ #3 edited to leg 1↑\x1b[0m",
      "   15    0.000  ── leg 3 Bob: server-closed (read: reset\\n)",
      "   15    0.000  \x1b[2m── leg 3 Bob: server-closed (read: reset\\n)\x1b[0m",
      "   16    0.000  ★ Alice and Bob.........................................................… "
      "(163 bytes)",
      "   16    0.000  \x1b[1;30;43mAlice and Bob.................… (163 bytes)\x1b[0m",
      "   16    0.000  ★ flag{x}...............................................................… "
      "(157 bytes)",
      "   16    0.000  \x1b[1;37;41mflag{x}.......................… (157 bytes)\x1b[0m",
      "   18    0.000  ══ lab sla: exited (pid 42) status 1",
      "   18    0.000  \x1b[1m══ lab sla: exited (pid 42) status 1\x1b[0m",
  };
  const auto cases = RowCases();
  // 13 events times two styles give the 26 expected rows; a case added without its row fails here.
  ASSERT_EQ(cases.size(), std::size(expected));
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(FormatRow(cases[i].first, cases[i].second), expected[i]) << "case " << i;
  }
}

// Rows shown from several threads reach the stream whole and in each
// thread's order, with a backlog larger than the view keeps written early.
TEST(TerminalViewTest, EveryRowOfABurstIsWrittenWholeAndInOrder) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  constexpr int kThreads = 4, kRows = 5000;  // more than the backlog
  std::string received;
  // The reader drains the pipe while rows are written, since a full pipe would block the view's
  // writes; it stops at the last expected newline, or after ten quiet seconds.
  std::thread reader([&] {
    char buffer[1 << 16];
    for (;;) {
      pollfd ready{fds[0], POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) return;  // a row held back fails the count below
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) return;
      received.append(buffer, static_cast<size_t>(n));
      if (std::count(received.begin(), received.end(), '\n') == kThreads * kRows) return;
    }
  });
  {
    TerminalView view(out, {false, 100});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&view, t] {
        Event e;
        e.kind = EventKind::kRun;
        for (int i = 0; i < kRows; ++i) {
          e.seq = t * kRows + i;
          e.detail = "t" + std::to_string(t);
          view.Show(e);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    view.Flush();
    reader.join();  // every row arrived while the view still stands
  }
  std::fclose(out);
  ::close(fds[0]);
  std::vector<int64_t> last(kThreads, -1);
  std::istringstream rows(received);
  std::string row;
  int count = 0;
  while (std::getline(rows, row)) {
    ++count;
    // Each row carries "lab t<digit>" from its detail; with fewer than ten threads one digit names
    // the thread, and std::stoll reads the seq at the row's start past its padding.
    const size_t at = row.find("lab t");
    ASSERT_NE(at, std::string::npos) << row;
    const int t = row[at + 5] - '0';
    const int64_t seq = std::stoll(row);
    // Seq t*kRows+i rises within each thread, so any reordering of one thread's rows fails here.
    EXPECT_GT(seq, last[t]) << row;
    last[t] = seq;
  }
  EXPECT_EQ(count, kThreads * kRows);
}

// A thread whose rows are written while another thread's write is blocked
// goes on at once; its rows follow the blocked ones when the stream moves.
TEST(TerminalViewTest, AFlushDuringAnotherThreadsWriteDoesNotWait) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Shrinks the pipe to 4096 bytes; fcntl returns the new capacity, positive on success.
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  std::string received;
  {
    TerminalView view(out, {false, 100});
    Event e;
    e.kind = EventKind::kRun;
    e.detail = "first";
    for (e.seq = 1; e.seq <= 2000; ++e.seq) view.Show(e);  // far more than the pipe holds
    std::thread blocked([&view] { view.Flush(); });
    // FIONREAD reaching 4096 means the pipe is full and the flushing thread is stuck inside its
    // write.
    for (int queued = 0; queued < 4096;) {  // the pipe is full: that write is stuck
      ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
      std::this_thread::yield();
    }
    auto second = std::async(std::launch::async, [&view] {
      Event last;
      last.kind = EventKind::kRun;
      last.seq = 2001;
      last.detail = "second";
      view.Show(last);
      view.Flush();
    });
    // The second thread's Show and Flush must return while the first write is still stuck; nothing
    // is read from the pipe until after this check.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    char buffer[1 << 16];
    // Reading until "second" appears drains the 2000 earlier rows, which unblocks the first write.
    while (received.find("second") == std::string::npos) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      received.append(buffer, static_cast<size_t>(n));
    }
    blocked.join();
    second.wait();
  }
  std::fclose(out);
  ::close(fds[0]);
  EXPECT_EQ(std::count(received.begin(), received.end(), '\n'), 2001);
  // "second" must follow the last "lab " in the stream, so its row came after every blocked one.
  EXPECT_EQ(received.find("second"), received.rfind("lab ") + 4);
}

TEST(TerminalViewTest, ColoursOnlyOnATerminalWithoutNoColor) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::unsetenv("NO_COLOR");
  // A pseudo-terminal gets colour and a pipe does not; NO_COLOR turns colour off even on the
  // terminal, and is unset again so later tests start without it.
  EXPECT_TRUE(StyleFor(slave).colour);
  EXPECT_FALSE(StyleFor(pipeFds[1]).colour);
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(StyleFor(slave).colour);
  ::unsetenv("NO_COLOR");
  for (int fd : {master, slave, pipeFds[0], pipeFds[1]}) ::close(fd);

  const Event line = LineFrom("Alice", "hello");
  const std::string coloured = FormatRow(line, {true, 100});
  const std::string plain = FormatRow(line, {false, 100});
  EXPECT_NE(coloured.find("\x1b[34mAlice → Bob"), std::string::npos) << coloured;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.find("Alice → Bob"), std::string::npos);
  EXPECT_NE(plain.find("leg 1↑  #2 MESSAGE  hello"), std::string::npos) << plain;
}

TEST(TerminalViewTest, LongContentIsCutWithItsLength) {
  Event line = LineFrom("Bob", std::string(500, 'x'));
  line.fate = Fate::kDropped;
  // With a fate, the row must still fit the cut content, its length and the fate text into 100
  // columns.
  const std::string row = FormatRow(line, {false, 100});
  EXPECT_NE(row.find("… (500 bytes)"), std::string::npos) << row;
  EXPECT_NE(row.find("✗ dropped"), std::string::npos);
  size_t columns = 0;
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the three-byte ellipsis
  // counts once; each code point is taken as one column.
  for (unsigned char c : row) columns += (c & 0xC0) != 0x80;
  EXPECT_LE(columns, 100u);
}

TEST(LabLineTest, PrefixesAndOutcomes) {
  // Each case gives the stream, the line, and the expected source, client, outcome and flag; the
  // last shows that a flag inside a client's line is not an outcome.
  const struct {
    std::string stream, line, source, client;
    bool outcome, flag;
  } cases[] = {
      {"stderr", "[SERVER] 2024/01/02 03:04:05 Listening on port 8035", "server", "", false, false},
      {"stderr", "[CLIENT BOB] 2024/01/02 03:04:05 Received message from Alice:", "client", "BOB",
       false, false},
      {"stderr", "[SLA PROTOCOL] 2024/01/02 03:04:05 Waiting for clients to get ready", "protocol",
       "", false, false},
      {"stderr", "2024/01/02 03:04:05 Initializing sla protocol", "standard", "", false, false},
      {"stderr", "2024/01/02 03:04:05 Alice and Bob are now authenticated!", "standard", "", true,
       false},
      {"stderr", "2024/01/02 03:04:05 flag{sla_unmasked}", "standard", "", true, true},
      {"stderr", "2024/01/02 03:04:05 This is not Bob's key: k! How is that possible?", "standard",
       "", true, false},
      {"stdout", "Congratulations, you solved the challenge!", "standard", "", true, true},
      {"stderr", "[CLIENT ALICE] 2024/01/02 03:04:05 flag{not an end state}", "client", "ALICE",
       false, true},
  };
  for (const auto& c : cases) {
    const Event e = ClassifyLabLine(c.stream, c.line);
    EXPECT_EQ(e.source, c.source) << c.line;
    EXPECT_EQ(e.client, c.client) << c.line;
    EXPECT_EQ(e.outcome, c.outcome) << c.line;
    EXPECT_EQ(e.flag, c.flag) << c.line;
    // The detail keeps the whole line, prefix and stamp included.
    EXPECT_EQ(e.detail, c.line);
  }
  // The stamp after a "[NAME] " prefix goes with its trailing space, and the prefix stays.
  EXPECT_EQ(WithoutStamp("[SERVER] 2024/01/02 03:04:05 x"), "[SERVER] x");
}

}  // namespace
}  // namespace protolab::workbench
