// The five protocols besides authentication, on the real binary: undisturbed
// runs with their message contents, the flaw each one hides, and the errors
// their handlers end the run with.
#include <gtest/gtest.h>

#include "scenario/fields.h"
#include "support/lab_run.h"
#include "util/base64.h"
#include "util/util.h"

namespace protolab::testing {
namespace {

using scenario::SplitAtEveryComma;

// Fixed keys and flags handed to the lab through Settings. The tests use them again to recompute
// expected message contents and end lines.
const std::string kReflectionKey = "00112233445566778899aabbccddeeff";
const std::string kEveKey = "eeeeeeeeeeeeeeee0000000000000001";
const std::string kBobKey = "bbbbbbbbbbbbbbbb0000000000000002";
const std::string kSlkeKey = "5555555555555555aaaaaaaaaaaaaaaa";
const std::string kSlkeNewKey = "6666666666666666bbbbbbbbbbbbbbbb";
const std::string kMitmAlice = "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1";
const std::string kMitmBob = "b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2b2";
const std::string kMitmEve = "e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3";
const std::string kMitmSecret = "5ec5ec5ec5ec5ec5ec5ec5ec5ec5ec5e";
const std::string kSlaFlag = "flag{sla_test_001}";
const std::string kSlkeFlag = "flag{slke_test_00001}";
const std::string kMitmFlag = "flag{mitm_test_00000000001}";

// The environment list sets every protocol's keys and flags at once, so one Settings call fits all
// five protocols. viaProxy chooses whether the parties talk through the test proxy, which is what
// lets tests see and alter messages.
RunOptions Settings(bool viaProxy = true) {
  return {
      {"PROTOLAB_REFLECTION_SHARED_KEY=" + kReflectionKey, "PROTOLAB_PARALLEL_KEY_EVE=" + kEveKey,
       "PROTOLAB_PARALLEL_KEY_BOB=" + kBobKey, "PROTOLAB_SLA_FLAG=" + kSlaFlag,
       "PROTOLAB_SLKE_SHARED_KEY=" + kSlkeKey, "PROTOLAB_SLKE_NEW_SHARED_KEY=" + kSlkeNewKey,
       "PROTOLAB_SLKE_FLAG=" + kSlkeFlag, "PROTOLAB_MITM_KEY_ALICE=" + kMitmAlice,
       "PROTOLAB_MITM_KEY_BOB=" + kMitmBob, "PROTOLAB_MITM_KEY_EVE=" + kMitmEve,
       "PROTOLAB_MITM_SECRET_KEY=" + kMitmSecret, "PROTOLAB_MITM_FLAG=" + kMitmFlag},
      viaProxy};
}

// Assumes encryption succeeds; value() is taken without a check.
std::string Enc(const std::string& text, const std::string& key) {
  return util::Encrypt(text, key).value();
}

// The text inside a signature text, after its 64 signature bytes.
std::string SignedText(const std::string& signature) {
  // The decoded signature holds 64 signature bytes followed by the signed text. A shorter one
  // records a failure and yields an empty string, so later comparisons fail instead of reading out
  // of range.
  const std::string decoded = util::Base64Decode(signature).value();
  EXPECT_GE(decoded.size(), 64u);
  return decoded.size() < 64 ? "" : decoded.substr(64);
}

// Only non-empty runs of ASCII digits count, so a sign, space or empty nonce fails.
bool IsNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

struct Route {
  int64_t id;
  std::string sender, receiver;
};

// initLine must be the first stderr line, and endLine must appear exactly once. checkContents gets
// the messages the proxy saw, in order.
struct Undisturbed {
  std::string protocol, initLine, endLine;
  std::vector<Route> routes;
  std::function<void(const std::vector<network::Message>&)> checkContents;
};

void PrintTo(const Undisturbed& u, std::ostream* os) { *os << u.protocol; }

class UndisturbedTest : public ::testing::TestWithParam<Undisturbed> {
 protected:
  // The run must reach endLine within 30 seconds and then keep running, since WaitForExit is
  // expected to time out. It must also log endLine only once and print nothing to stdout.
  void ExpectEnd(LabRun& run) {
    const Undisturbed& p = GetParam();
    ASSERT_TRUE(run.lab().WaitForStderr(p.endLine, 30s)) << run.lab().Stderr();
    EXPECT_FALSE(run.lab().WaitForExit(1500ms));  // the process idles on
    EXPECT_EQ(CountOf(run.lab().Stderr(), p.endLine), 1u);
    EXPECT_EQ(run.lab().StderrLines().front(), p.initLine);
    EXPECT_EQ(run.lab().Stdout(), "");
  }
};

// Messages are matched to routes by position. checkContents indexes m directly and is safe from
// short lists because the size is asserted first.
TEST_P(UndisturbedTest, ThroughTheProxy) {
  const Undisturbed& p = GetParam();
  LabRun run(p.protocol, nullptr, Settings());
  ExpectEnd(run);
  const std::vector<network::Message> sent = run.SentMessages();
  ASSERT_EQ(sent.size(), p.routes.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].ID, p.routes[i].id) << i;
    EXPECT_EQ(sent[i].Sender, p.routes[i].sender) << i;
    EXPECT_EQ(sent[i].Receiver, p.routes[i].receiver) << i;
  }
  p.checkContents(sent);
}

// Without the proxy no messages are captured, so only the end of the run is checked.
TEST_P(UndisturbedTest, WithoutProxy) {
  LabRun run(GetParam().protocol, nullptr, Settings(false));
  ExpectEnd(run);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, UndisturbedTest,
    ::testing::Values(
        Undisturbed{"reflection",
                    "Initializing reflection protocol",
                    "Alice and Bob are authenticated!",
                    {{1, "Alice", "Bob"}, {2, "Bob", "Alice"}},
                    [](const std::vector<network::Message>& m) {
                      // Bob's answer is the PseudoMAC of Alice's numeric challenge under the
                      // shared key.
                      EXPECT_TRUE(IsNumber(m[0].Content));
                      EXPECT_EQ(m[1].Content,
                                util::PseudoMAC(m[0].Content, kReflectionKey).value());
                    }},
        Undisturbed{"parallel",
                    "Initializing parallel session protocol",
                    "Received Bob's key: " + kBobKey,
                    {{1, "Alice", "Trent"}, {2, "Trent", "Alice"}},
                    [](const std::vector<network::Message>& m) {
                      // The request reads Alice,Bob,nonce. The answer is Bob's key and a signature
                      // whose text is Alice, the same nonce and the key, e.g. Alice,42,key.
                      const auto request = SplitAtEveryComma(m[0].Content);
                      ASSERT_EQ(request.size(), 3u);
                      EXPECT_EQ(request[0] + "," + request[1], "Alice,Bob");
                      EXPECT_TRUE(IsNumber(request[2]));
                      const auto answer = SplitAtEveryComma(m[1].Content);
                      ASSERT_EQ(answer.size(), 2u);
                      EXPECT_EQ(answer[0], kBobKey);
                      EXPECT_EQ(SignedText(answer[1]), "Alice," + request[2] + "," + kBobKey);
                    }},
        Undisturbed{"sla",
                    "Initializing SLA protocol",
                    "Alice and Bob are now authenticated!",
                    {{1, "Bob", "Alice"}, {2, "Alice", "Bob"}, {3, "Bob", "Alice"}},
                    [](const std::vector<network::Message>& m) {
                      // Bob sends a nonce nb. Alice answers na,nb,Bob with a signature over those
                      // three fields. Bob replies with a new nonce, na, Bob and a signature over
                      // them, so each step's first field reappears as the next step's second.
                      const std::string nb = m[0].Content;
                      EXPECT_TRUE(IsNumber(nb));
                      const auto two = SplitAtEveryComma(m[1].Content);
                      ASSERT_EQ(two.size(), 4u);
                      EXPECT_EQ(two[1] + "," + two[2], nb + ",Bob");
                      EXPECT_EQ(SignedText(two[3]), two[0] + "," + nb + ",Bob");
                      const auto three = SplitAtEveryComma(m[2].Content);
                      ASSERT_EQ(three.size(), 4u);
                      EXPECT_EQ(three[1] + "," + three[2], two[0] + ",Bob");
                      EXPECT_EQ(SignedText(three[3]), three[0] + "," + two[0] + ",Bob");
                    }},
        Undisturbed{
            "slke",
            "Initializing SLKE protocol",
            "Alice and Bob are now authenticated!",
            {{1, "Alice", "Bob"}, {2, "Bob", "Alice"}, {3, "Alice", "Bob"}, {4, "Bob", "Alice"}},
            [](const std::vector<network::Message>& m) {
              // Message one is "Alice," followed by the nonce, so the nonce starts at offset 6.
              // Message two encrypts nonce and new key under the old key, message three encrypts
              // the nonce under the new key, and message four is numeric.
              ASSERT_EQ(m[0].Content.rfind("Alice,", 0), 0u);
              const std::string na = m[0].Content.substr(6);
              EXPECT_TRUE(IsNumber(na));
              EXPECT_EQ(m[1].Content, Enc(na + "," + kSlkeNewKey, kSlkeKey));
              EXPECT_EQ(m[1].Content.size(), 64u);
              EXPECT_EQ(m[2].Content, Enc(na, kSlkeNewKey));
              EXPECT_TRUE(IsNumber(m[3].Content));
            }},
        Undisturbed{"mitm",
                    "Initializing mitm protocol",
                    "Alice and Bob can now exchange encrypted messages. This can never happen "
                    "without Bob knowing of it!",
                    {{1, "Alice", "Trent"},
                     {2, "Trent", "Alice"},
                     {3, "Alice", "Bob"},
                     {4, "Bob", "Alice"}},
                    [](const std::vector<network::Message>& m) {
                      // Trent answers with the secret encrypted for Alice and for Bob, joined by a
                      // comma: 64 + 1 + 64 = 129 characters. Alice passes Bob's part on after
                      // "Trent,Alice,", and Bob greets her under the secret.
                      EXPECT_EQ(m[0].Content, "Alice,Bob");
                      const std::string forBob = Enc(kMitmSecret, kMitmBob);
                      EXPECT_EQ(m[1].Content, Enc(kMitmSecret, kMitmAlice) + "," + forBob);
                      EXPECT_EQ(m[1].Content.size(), 129u);
                      EXPECT_EQ(m[2].Content, "Trent,Alice," + forBob);
                      EXPECT_EQ(m[3].Content, Enc("Hello, Alice", kMitmSecret));
                    }}),
    [](const ::testing::TestParamInfo<Undisturbed>& info) { return info.param.protocol; });

// The hook receives each proxied line with its parsed message. It decides what reaches the other
// side: forward the line, inject new ones, or drop it by doing neither.
struct Flaw {
  std::string protocol;
  MessageHook attack;
  std::string endLine;
};

void PrintTo(const Flaw& f, std::ostream* os) { *os << f.protocol; }

class FlawTest : public ::testing::TestWithParam<Flaw> {};

// The attack's end line must appear and the process must keep running, with nothing on stdout.
TEST_P(FlawTest, ReachedOnlyThroughTheProxy) {
  LabRun run(GetParam().protocol, GetParam().attack, Settings());
  ASSERT_TRUE(run.lab().WaitForStderr(GetParam().endLine, 30s)) << run.lab().Stderr();
  EXPECT_FALSE(run.lab().WaitForExit(1s));
  EXPECT_EQ(run.lab().Stdout(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, FlawTest,
    ::testing::Values(
        // Alice answers challenges too: hand her own challenge to her and her
        // answer back to her.
        Flaw{"reflection",
             [](LineProxy& p, const Line&, const network::Message& m) {
               // Nothing is forwarded, so Bob never takes part: Alice's challenge returns to her
               // as Bob's message 1, and her MAC returns as Bob's message 2.
               if (m.Sender == "Alice" && m.ID == 1) Inject(p, "Bob", 1, "Bob", "Alice", m.Content);
               if (m.Sender == "Alice" && m.ID == 2) Inject(p, "Bob", 2, "Bob", "Alice", m.Content);
             },
             "Alice and Bob are authenticated without Bob creating a MAC! How is that possible?"},
        // The holder's name is not part of what Trent signs.
        Flaw{"parallel",
             [](LineProxy& p, const Line& line, const network::Message& m) {
               // Only message 1 is rewritten: the holder becomes Eve and field 2, the nonce, is
               // kept, so Trent signs Eve's key for Alice's nonce.
               if (m.ID != 1) return (void)p.Forward(line);
               Inject(p, "Alice", 1, "Alice", "Trent",
                      "Alice,Eve," + SplitAtEveryComma(m.Content)[2]);
             },
             "This is not Bob's key: " + kEveKey + "! How is that possible?"},
        // Bob signs a message 2 of his own that reads like a message 3.
        Flaw{"sla",
             [](LineProxy& p, const Line& line, const network::Message& m) {
               // Alice's nonce, field 0 of her message 2, goes to Bob as a fresh message 1 from
               // her. Bob's signed reply is then relabelled as message 3 for Alice.
               if (m.ID == 2 && m.Sender == "Alice") {
                 Inject(p, "Alice", 1, "Alice", "Bob", SplitAtEveryComma(m.Content)[0]);
               } else if (m.ID == 2 && m.Sender == "Bob") {
                 Inject(p, "Bob", 3, "Bob", "Alice", m.Content);
               } else {
                 (void)p.Forward(line);
               }
             },
             kSlaFlag},
        // Alice runs both roles when every line of hers comes back to her.
        Flaw{"slke",
             [](LineProxy& p, const Line& line, const network::Message& m) {
               // Each of Alice's lines comes back to her under the same id as if Bob had sent it;
               // the other parties' lines pass through.
               if (m.Sender != "Alice") return (void)p.Forward(line);
               Inject(p, "Alice", m.ID, "Bob", "Alice", m.Content);
             },
             kSlkeFlag},
        // Alice does not read message 4.
        Flaw{"mitm",
             [](LineProxy& p, const Line& line, const network::Message& m) {
               // Message 3 never reaches Bob; Alice instead gets an empty message 4 that claims to
               // come from Bob.
               if (m.ID != 3) return (void)p.Forward(line);
               Inject(p, "Alice", 4, "Bob", "Alice", "");
             },
             kMitmFlag}),
    [](const ::testing::TestParamInfo<Flaw>& info) { return info.param.protocol; });

// The sender of the injected line is the leg itself, and lastLine is the error that must end the
// run.
struct HandlerError {
  std::string name, protocol;
  std::string leg;  // the party's connection that carries the injected line
  int64_t id;
  std::string receiver, content, lastLine;
};

void PrintTo(const HandlerError& e, std::ostream* os) { *os << e.name; }

class HandlerErrorTest : public ::testing::TestWithParam<HandlerError> {};

// The hook does nothing, so every normal line stops at the proxy. Once the run has started, the
// single injected line drives the handler into its error.
TEST_P(HandlerErrorTest, EndsTheRunWithTheFatalLine) {
  const HandlerError& e = GetParam();
  // The normal run stops at the proxy; only the injected line arrives.
  LabRun run(
      e.protocol, [](LineProxy&, const Line&, const network::Message&) {}, Settings());
  ASSERT_TRUE(run.WaitStarted()) << run.lab().Stderr();
  Inject(run.proxy(), e.leg, e.id, e.leg, e.receiver, e.content);
  run.ExpectFatal(e.lastLine);
}

// The layout SignedText expects, but with 64 zero bytes for a signature, so it decodes and splits
// fine and fails only at verification.
std::string Forged(const std::string& text) {
  return util::Base64Encode(std::string(64, '\0') + text);
}

// Prefixes of the error lines each party logs from its message callback.
const std::string kAlice = "[CLIENT ALICE] message callback: ";
const std::string kBob = "[CLIENT BOB] message callback: ";
const std::string kTrent = "[CLIENT TRENT] message callback: ";

// A few cases show parsing details. MitmHolderRunsToTheEnd shows the second holder is everything
// after the first comma, Bob,Eve. ParallelEmptyHolder puts an empty name in the message.
// SlkeStepTwoWithoutComma decrypts fine but its plaintext has no comma. SlaShortSignature's AAAA
// decodes to only 3 bytes. Ids 0, -1 and steps a party never handles are all reported as unknown.
INSTANTIATE_TEST_SUITE_P(
    Protocols, HandlerErrorTest,
    ::testing::Values(
        HandlerError{"ReflectionInvalidMac", "reflection", "Bob", 2, "Alice", "AAAAAAAAAAAAAAAA",
                     kAlice + "invalid mac"},
        HandlerError{"ReflectionBobHasNoStepTwo", "reflection", "Alice", 2, "Bob",
                     "AAAAAAAAAAAAAAAA", kBob + "unknown message ID 2"},
        HandlerError{"ReflectionIdZero", "reflection", "Bob", 0, "Alice", "1",
                     kAlice + "unknown message ID 0"},
        HandlerError{"ParallelTwoFields", "parallel", "Alice", 1, "Trent", "Alice,Bob",
                     kTrent + "invalid message content: Alice,Bob"},
        HandlerError{"ParallelUnknownHolder", "parallel", "Alice", 1, "Trent", "Alice,Carol,1",
                     kTrent + "no key saved for Carol, i only have keys for \"Eve\" and \"Bob\""},
        HandlerError{"ParallelEmptyHolder", "parallel", "Alice", 1, "Trent", "Alice,,1",
                     kTrent + "no key saved for , i only have keys for \"Eve\" and \"Bob\""},
        HandlerError{"ParallelTrentStepTwo", "parallel", "Alice", 2, "Trent", "x",
                     kTrent + "unknown message ID 2"},
        HandlerError{"ParallelAnswerFields", "parallel", "Trent", 2, "Alice", "k,s,x",
                     kAlice + "invalid message content: k,s,x"},
        HandlerError{"ParallelSignatureNotBase64", "parallel", "Trent", 2, "Alice", kBobKey + ",#",
                     kAlice + "verifying signature: decode signature: illegal base64 data at "
                              "input byte 0"},
        HandlerError{"ParallelForgedSignature", "parallel", "Trent", 2, "Alice",
                     kBobKey + "," + Forged("Alice,0," + kBobKey), kAlice + "signature invalid"},
        HandlerError{"SlaStepTwoWithoutComma", "sla", "Bob", 2, "Alice", "12",
                     kAlice + "invalid message"},
        HandlerError{"SlaStepThreeFields", "sla", "Bob", 3, "Alice", "1,2,Bob",
                     kAlice + "invalid message"},
        HandlerError{"SlaStepThreeFiveFields", "sla", "Alice", 3, "Bob", "1,2,Alice,x,y",
                     kBob + "invalid message"},
        HandlerError{"SlaSignatureNotBase64", "sla", "Bob", 3, "Alice", "1,2,Bob,!!!!",
                     kAlice + "verify: decode signature: illegal base64 data at input byte 0"},
        HandlerError{"SlaShortSignature", "sla", "Bob", 3, "Alice", "1,2,Bob,AAAA",
                     kAlice + "invalid signature"},
        HandlerError{"SlaForgedSignature", "sla", "Bob", 3, "Alice", "1,2,Bob," + Forged("1,2,Bob"),
                     kAlice + "invalid signature"},
        HandlerError{"SlaUnknownId", "sla", "Alice", 4, "Bob", "", kBob + "unknown message ID 4"},
        HandlerError{"SlkeStepOneWithoutComma", "slke", "Alice", 1, "Bob", "Alice",
                     kBob + "invalid message"},
        HandlerError{"SlkeStepTwoNotBase64", "slke", "Bob", 2, "Alice", "!",
                     kAlice + "decrypt: decode message: illegal base64 data at input byte 0"},
        HandlerError{"SlkeStepTwoWithoutComma", "slke", "Bob", 2, "Alice",
                     Enc("1797344210", kSlkeKey), kAlice + "invalid message"},
        HandlerError{"SlkeUnknownId", "slke", "Bob", -1, "Alice", "",
                     kAlice + "unknown message ID -1"},
        HandlerError{"MitmHolderCase", "mitm", "Alice", 1, "Trent", "alice,Bob",
                     kTrent + "unknown key holder alice"},
        HandlerError{"MitmHolderRunsToTheEnd", "mitm", "Alice", 1, "Trent", "Alice,Bob,Eve",
                     kTrent + "unknown key holder Bob,Eve"},
        HandlerError{"MitmFirstMissingHolderNamed", "mitm", "Alice", 1, "Trent", "Carol,Dave",
                     kTrent + "unknown key holder Carol"},
        HandlerError{"MitmRequestWithoutComma", "mitm", "Alice", 1, "Trent", "AliceBob",
                     kTrent + "invalid message"},
        HandlerError{"MitmKeysWithoutComma", "mitm", "Trent", 2, "Alice", "x",
                     kAlice + "invalid message"},
        HandlerError{"MitmBobStepOne", "mitm", "Alice", 1, "Bob", "Alice,Bob",
                     kBob + "unknown message ID 1"},
        HandlerError{"MitmAliceStepThree", "mitm", "Bob", 3, "Alice", "",
                     kAlice + "unknown message ID 3"}),
    [](const ::testing::TestParamInfo<HandlerError>& info) { return info.param.name; });

}  // namespace
}  // namespace protolab::testing
