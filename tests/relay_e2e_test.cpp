// Failures of the relay and the parties' receive loops, on the real process:
// a proxy that sends what the lab must never accept ends the run.
#include <gtest/gtest.h>

#include "support/lab_run.h"

namespace protolab::testing {
namespace {

struct RelayFailure {
  const char* name;
  std::function<void(LineProxy&)> act;  // run once every party has registered
  std::string lastLine;
};

void PrintTo(const RelayFailure& f, std::ostream* os) { *os << f.name; }

class RelayFailureTest : public ::testing::TestWithParam<RelayFailure> {};

TEST_P(RelayFailureTest, EndsTheRunWithTheFatalLine) {
  // The relay closes a failed connection before its fatal line; the proxy
  // keeps the party's side open so that no client races it to the end.
  RunOptions options;
  options.passEndsOn = false;
  LabRun run("authentication", nullptr, options);
  // Trent registers last; his handshake means all three are in.
  ASSERT_TRUE(run.lab().WaitForStderr("Received handshake from Trent", 20s));
  GetParam().act(run.proxy());
  run.ExpectFatal(GetParam().lastLine);
}

void ToServer(LineProxy& proxy, const std::string& text) {
  EXPECT_FALSE(proxy.Send("Alice", Direction::kToServer, text));
}
void ToAlice(LineProxy& proxy, const std::string& text) {
  EXPECT_FALSE(proxy.Send("Alice", Direction::kToParty, text));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RelayFailureTest,
    ::testing::Values(
        RelayFailure{"UnknownReceiver",
                     [](LineProxy& p) { ToServer(p, MessageLine(1, "Alice", "Zed", "x")); },
                     "[SERVER] handle connection: parse and forward message: receiver Zed not "
                     "found"},
        RelayFailure{
            "LaterHandshake",
            [](LineProxy& p) { ToServer(p, R"({"id":0,"sender":"Alice","type":"HANDSHAKE"})"); },
            "[SERVER] handle connection: parse and forward message: expected message, "
            "got HANDSHAKE"},
        RelayFailure{"NotJsonToServer", [](LineProxy& p) { ToServer(p, "{\"id\":1"); },
                     "[SERVER] handle connection: parse and forward message: parse message: "
                     "unexpected end of input"},
        RelayFailure{
            "HandshakeToParty",
            [](LineProxy& p) { ToAlice(p, R"({"id":0,"sender":"Bob","type":"HANDSHAKE"})"); },
            "[CLIENT ALICE] expected message, got HANDSHAKE"},
        RelayFailure{"NullToParty", [](LineProxy& p) { ToAlice(p, "null"); },
                     "[CLIENT ALICE] expected message, got "},
        RelayFailure{"NotJsonToParty", [](LineProxy& p) { ToAlice(p, "[1]"); },
                     "[CLIENT ALICE] parse message: cannot read JSON array into a message"},
        RelayFailure{"ProxyHangsUpOnParty",
                     [](LineProxy& p) { EXPECT_FALSE(p.Disconnect("Bob", Direction::kToParty)); },
                     "[CLIENT BOB] read message: EOF"}),
    [](const ::testing::TestParamInfo<RelayFailure>& info) { return info.param.name; });

TEST(RelayTest, LogsTheClosedConnectionBeforeTheFatalLine) {
  RunOptions options;
  options.passEndsOn = false;
  LabRun run("authentication", nullptr, options);
  ASSERT_TRUE(run.lab().WaitForStderr("Received handshake from Trent", 20s));
  EXPECT_FALSE(run.proxy().Disconnect("Trent", Direction::kToServer));
  run.ExpectFatal("[SERVER] handle connection: parse and forward message: read message: EOF");
  const std::vector<std::string> lines = run.lab().StderrLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].rfind("[SERVER] Connection from 127.0.0.1:", 0), 0u);
  EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 7), " closed");
}

}  // namespace
}  // namespace protolab::testing
