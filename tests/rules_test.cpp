// Rule files: what the relay receives when a rule set stands in the engine,
// and the exact error of each kind of bad file.
#include "workbench/rules/rule_set.h"

#include <gtest/gtest.h>

#include "support/raw_socket.h"
#include "support/relay_peer.h"

namespace protolab::testing {
namespace {

using namespace std::chrono_literals;
using workbench::Engine;
using workbench::rules::RuleSet;

// Builds the exact wire form of a message line, newline included, which is why expected streams
// below are plain concatenations of Msg results.
std::string Msg(int64_t id, const std::string& from, const std::string& to,
                const std::string& content) {
  return network::Message{id, from, to, content, network::kMessage}.Marshal().value();
}

// An empty expected string means that leg should get nothing beyond its handshake.
struct RuleCase {
  std::string name, rules;
  std::vector<std::string> aliceSends;  // after both handshakes
  std::string aliceServerGets;          // on Alice's leg, after her handshake
  std::string bobServerGets, bobPartyGets;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class RuleTableTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(RuleTableTest, TheRelayReceives) {
  const RuleCase& c = GetParam();
  FakeRelay relay;
  workbench::EngineOptions options;
  // Port 0 lets the engine choose its port, which is read back through ListenPort().
  options.listenPort = 0;
  options.serverPort = relay.Port();
  Engine engine(options);
  auto rules = RuleSet::Parse("case.json", c.rules);
  ASSERT_TRUE(rules.ok()) << rules.error().Message();
  // The decider is installed before Start, so no line can pass the engine without meeting the
  // rules.
  engine.SetDecider(rules.value()->DeciderFor(engine));
  ASSERT_FALSE(engine.Start());
  auto alice = RawSocket::Dial(engine.ListenPort());
  alice->Send(Handshake("Alice"));
  // Alice's handshake must reach the relay before Bob dials, so connection 0 is surely Alice's leg
  // and connection 1 is Bob's.
  RawSocket* aliceServer = relay.WaitConnection(0, 5s);
  ASSERT_TRUE(aliceServer && aliceServer->WaitReceived(Handshake("Alice"), 5s));
  auto bob = RawSocket::Dial(engine.ListenPort());
  bob->Send(Handshake("Bob"));
  RawSocket* bobServer = relay.WaitConnection(1, 5s);
  ASSERT_TRUE(bobServer && bobServer->WaitReceived(Handshake("Bob"), 5s));

  for (const std::string& line : c.aliceSends) alice->Send(line);
  alice->Send(Msg(99, "Alice", "Zed", "end"));  // a last line passes on every leg's queue
  // Because the last line must arrive too, a dropped or held line that later turned up would break
  // this exact comparison.
  EXPECT_TRUE(aliceServer->WaitReceived(
      Handshake("Alice") + c.aliceServerGets + Msg(99, "Alice", "Zed", "end"), 5s))
      << aliceServer->Received();
  EXPECT_TRUE(bobServer->WaitReceived(Handshake("Bob") + c.bobServerGets, 5s))
      << bobServer->Received();
  EXPECT_TRUE(bob->WaitReceived(c.bobPartyGets, 5s)) << bob->Received();
}

// Worked captures case: content "Alice,42" gives who=Alice and n=42, so the line leaves with id 42
// and content "42,Alice", while "no match" passes unchanged. A count of 1 drops only the first
// Alice message. The redirect sends id 1 to Bob's party side as from Trent, so Alice's leg gets
// nothing. A raw injection gains a newline. In the last case, "garbage" has no record, so the id
// rule is skipped and the party rule only delays it.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleTableTest,
    ::testing::Values(
        RuleCase{"NoRulesForwardAll",
                 R"({"rules": []})",
                 {Msg(1, "Alice", "Bob", "a")},
                 Msg(1, "Alice", "Bob", "a"),
                 "",
                 ""},
        RuleCase{"DropById",
                 R"({"rules": [{"match": {"id": 1}, "action": "drop"}]})",
                 {Msg(1, "Alice", "Bob", "a"), Msg(2, "Alice", "Bob", "b")},
                 Msg(2, "Alice", "Bob", "b"),
                 "",
                 ""},
        RuleCase{"CapturesFillTemplates",
                 R"({"rules": [{"match": {"content": "^(?P<who>\\w+),(?P<n>\\d+)$"},
                                "set": {"content": "${n},${who}", "id": "${n}"}}]})",
                 {Msg(1, "Alice", "Bob", "Alice,42"), Msg(2, "Alice", "Bob", "no match")},
                 Msg(42, "Alice", "Bob", "42,Alice") + Msg(2, "Alice", "Bob", "no match"),
                 "",
                 ""},
        RuleCase{"CountLimitsTheRule",
                 R"({"rules": [{"match": {"sender": "Alice", "type": "MESSAGE"}, "count": 1,
                                "action": "drop"}]})",
                 {Msg(1, "Alice", "Bob", "a"), Msg(2, "Alice", "Bob", "b")},
                 Msg(2, "Alice", "Bob", "b"),
                 "",
                 ""},
        RuleCase{"RedirectToAnotherLegAndDirection",
                 R"({"rules": [{"match": {"id": 1}, "redirect": {"party": "Bob",
                                "direction": "to_party"}, "set": {"sender": "Trent"}}]})",
                 {Msg(1, "Alice", "Bob", "a")},
                 "",
                 "",
                 Msg(1, "Trent", "Bob", "a")},
        RuleCase{"InjectBeforeAndAfter",
                 R"({"rules": [{"match": {"id": 1},
                   "before": [{"raw": "first ${content}"}],
                   "after": [{"party": "Bob", "line": {"id": 7, "sender": "Bob",
                              "receiver": "Alice", "content": "as ${sender}"}},
                             {"party": "Bob", "direction": "to_party", "raw": "to bob"}]}]})",
                 {Msg(1, "Alice", "Bob", "a")},
                 "first a\n" + Msg(1, "Alice", "Bob", "a"),
                 Msg(7, "Bob", "Alice", "as Alice"),
                 "to bob\n"},
        RuleCase{"FirstMatchingRuleWins",
                 R"({"rules": [{"match": {"type": "MESSAGE", "receiver": "Bob"},
                                "set": {"content": "one"}},
                               {"match": {"id": 1}, "action": "drop"}]})",
                 {Msg(1, "Alice", "Bob", "a")},
                 Msg(1, "Alice", "Bob", "one"),
                 "",
                 ""},
        RuleCase{"UnparsedLinesMeetOnlyRulesWithoutRecordFields",
                 R"({"rules": [{"match": {"id": 1}, "action": "drop"},
                               {"match": {"party": "Alice"}, "delay_ms": 50}]})",
                 {"garbage\n"},
                 "garbage\n",
                 "",
                 ""}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

struct BadFile {
  std::string text, error;
};

// Errors take the form file:line:column: message, with 1-based positions. For {"rules": [{}, 3]},
// column 16 is the 3. A field error points at the opening quote of its key, as column 23 does for
// "id" in the match case.
TEST(RuleFileTest, BadFilesGiveTheirExactError) {
  const BadFile cases[] = {
      {"",
       "f.json:1:1: syntax error while parsing value - unexpected end of input; expected "
       "'[', '{', or a literal"},
      {"{\"rules\": [\n  {\"match\": {\"id\": 1}\n]}",
       "f.json:3:1: syntax error while parsing object - unexpected ']'; expected '}'"},
      {"[]", "f.json:1:1: the rule file must be an object"},
      {"{\"rule\": []}", "f.json:1:2: unknown field \"rule\" in the rule file"},
      {"{\"rules\": {}}", "f.json:1:2: \"rules\" must be a list of rules"},
      {"{\"rules\": [\n  {\"mach\": {}}]}", "f.json:2:4: unknown field \"mach\" in a rule"},
      {"{\"rules\": [{}, 3]}", "f.json:1:16: a rule must be an object"},
      {"{\"rules\": [{\"match\": {\"id\": \"1\"}}]}", "f.json:1:23: \"id\" must be an integer"},
      {"{\"rules\": [{\"match\": {\"direction\": \"up\"}}]}",
       "f.json:1:23: \"direction\" must be \"to_server\" or \"to_party\""},
      {"{\"rules\": [{\"match\": {\"content\": \"(a\"}}]}",
       "f.json:1:23: bad regular expression: missing ): (a"},
      {"{\"rules\": [{\"action\": \"steal\"}]}",
       "f.json:1:13: \"action\" must be \"forward\", \"drop\" or \"hold\""},
      {"{\"rules\": [{\"set\": {\"content\": \"${nonce}\"}}]}",
       "f.json:1:21: unknown placeholder ${nonce}"},
      {"{\"rules\": [{\"set\": {\"content\": \"${\"}}]}",
       "f.json:1:21: placeholder without a name or closing brace in \"${\""},
      {"{\"rules\": [{\"before\": [{\"party\": \"Bob\"}]}]}",
       "f.json:1:24: an injection needs either \"line\" or \"raw\""},
      {"{\"rules\": [{\"count\": 0}]}", "f.json:1:13: \"count\" must be an integer of at least 1"},
      // A number too large for a double is refused where it ends, not thrown.
      {"{\"rules\": [{\"delay_ms\": 1e999}]}", "f.json:1:29: number overflow parsing '1e999'"},
      {"{\"rules\": [],\n \"x\": -1E+400}", "f.json:2:13: number overflow parsing '-1E+400'"},
  };
  for (const BadFile& c : cases) {
    auto result = RuleSet::Parse("f.json", c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error().Message(), c.error) << c.text;
  }
  // An unreadable file is reported at 1:1, like any other parse error.
  EXPECT_EQ(RuleSet::LoadFile("/nonexistent/rules.json").error().Message(),
            "/nonexistent/rules.json:1:1: cannot read the file");
}

TEST(RuleFileTest, LargeFilesAreReadWithoutBlowingUp) {
  // Each value's position once cost a scan from the top, and each nested
  // value's path was kept: a long list took quadratic time, a deep one
  // quadratic memory (tens of gigabytes here).
  const size_t depth = 200000;
  const std::string deep =
      "{\"rules\": [],\n \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  auto result = RuleSet::Parse("f.json", deep);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), "f.json:2:2: unknown field \"x\" in the rule file");

  std::string wide = "{\"rules\": [";
  for (size_t i = 0; i < 200000; ++i) wide += "{},\n";
  wide += "{\"count\": 0}]}";
  result = RuleSet::Parse("f.json", wide);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(),
            "f.json:200001:2: \"count\" must be an integer of at least 1");
}

TEST(RuleFileTest, AMegabyteContentMatchesInLinearTime) {
  // Catastrophic for a backtracking matcher; RE2 answers at once.
  auto rules = RuleSet::Parse("f.json", R"({"rules": [{"match": {"content": "^(a+)+b$"},
                                                          "action": "drop"}]})");
  ASSERT_TRUE(rules.ok());
  // The engine is never started; it only serves as the argument that Decide takes.
  workbench::Engine engine(workbench::EngineOptions{});
  workbench::Event line;
  // 1 << 20 is 1048576 letters 'a'. Without a final 'b' the pattern cannot match, so no rule
  // applies and the line is forwarded.
  line.record = network::Message{1, "Alice", "Bob", std::string(1 << 20, 'a'), "MESSAGE"};
  EXPECT_EQ(rules.value()->Decide(line, engine).action, workbench::Verdict::Action::kForward);
  line.record->Content += "b";
  EXPECT_EQ(rules.value()->Decide(line, engine).action, workbench::Verdict::Action::kDrop);
}

}  // namespace
}  // namespace protolab::testing
