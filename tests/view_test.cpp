// The terminal view: colours on a pseudo-terminal only, none when piped or
// with NO_COLOR; rows cut to the width with the full length shown; lab lines
// classified by their prefix.
#include "workbench/view/terminal_view.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>

#include "workbench/run/lab_line.h"

namespace protolab::workbench {
namespace {

Event LineFrom(const std::string& sender, const std::string& content) {
  Event e;
  e.seq = 3;
  e.leg = 1;
  e.party = sender;
  e.raw = network::Message{2, sender, "Bob", content, "MESSAGE"}.Marshal().value();
  e.record = network::ParseMessage(e.raw).value();
  return e;
}

TEST(TerminalViewTest, ColoursOnlyOnATerminalWithoutNoColor) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ::unsetenv("NO_COLOR");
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
  const std::string row = FormatRow(line, {false, 100});
  EXPECT_NE(row.find("… (500 bytes)"), std::string::npos) << row;
  EXPECT_NE(row.find("✗ dropped"), std::string::npos);
  size_t columns = 0;
  for (unsigned char c : row) columns += (c & 0xC0) != 0x80;
  EXPECT_LE(columns, 100u);
}

TEST(LabLineTest, PrefixesAndOutcomes) {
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
    EXPECT_EQ(e.detail, c.line);
  }
  EXPECT_EQ(WithoutStamp("[SERVER] 2024/01/02 03:04:05 x"), "[SERVER] x");
}

}  // namespace
}  // namespace protolab::workbench
