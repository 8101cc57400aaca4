/*
 * End-to-end tests of the authentication lab, run through LabRun, whose proxy hook gets each line
 * both raw and parsed. They check the five-message exchange when nothing interferes, with and
 * without the proxy. They check the flag that appears when only message 1 passes and messages 3
 * and 5 are injected from Bob's own outputs. A parameterized suite checks the exact fatal line a
 * handler ends the run with after one malformed or misdirected message. Fixed keys and flag go in
 * as environment settings, so expected ciphertexts can be rebuilt here with util::Encrypt.
 */
#include <gtest/gtest.h>

#include "support/lab_run.h"
#include "util/util.h"

namespace protolab::testing {
namespace {

const std::string kAliceKey = "0123456789abcdef0123456789abcdef";
const std::string kBobKey = "fedcba9876543210fedcba9876543210";
const std::string kFlag = "flag{test_flag_for_the_lab_run_1}";
const std::string kSuccess = "Bob is successfully authenticated to Alice";

// With viaProxy false the parties dial the server directly, which the second test confirms by the
// proxy seeing no lines.
RunOptions Settings(bool viaProxy = true) {
  return {{"PROTOLAB_AUTHENTICATION_KEY_ALICE=" + kAliceKey,
           "PROTOLAB_AUTHENTICATION_KEY_BOB=" + kBobKey, "PROTOLAB_AUTHENTICATION_FLAG=" + kFlag},
          viaProxy};
}

// Expected contents match the lab's only if encrypting the same text under the same key gives the
// same ciphertext each time.
std::string Enc(const std::string& text, const std::string& key) {
  return util::Encrypt(text, key).value();
}

TEST(AuthenticationTest, UndisturbedRunThroughTheProxy) {
  LabRun run("authentication", nullptr, Settings());
  ASSERT_TRUE(run.lab().WaitForStderr(kSuccess, 30s)) << run.lab().Stderr();
  const std::vector<network::Message> sent = run.SentMessages();
  // The five messages are Alice's name, Bob's nonce, Alice's encryption of it, Bob's request to
  // Trent and Trent's reply; index 1 is read back so the rest can be derived.
  ASSERT_EQ(sent.size(), 5u);
  const std::string nonce = sent[1].Content;
  ASSERT_FALSE(nonce.empty());
  // The nonce must be all decimal digits.
  ASSERT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
  const std::string m3 = Enc(nonce, kAliceKey);
  // Message 4 wraps "Alice," and m3 under Bob's key; message 5 returns "Alice," and the bare nonce
  // under Bob's key, which is what Bob checks.
  const struct {
    int64_t id;
    std::string sender, receiver, content;
  } expected[] = {{1, "Alice", "Bob", "Alice"},
                  {2, "Bob", "Alice", nonce},
                  {3, "Alice", "Bob", m3},
                  {4, "Bob", "Trent", Enc("Alice," + m3, kBobKey)},
                  {5, "Trent", "Bob", Enc("Alice," + nonce, kBobKey)}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sent[i].ID, expected[i].id);
    EXPECT_EQ(sent[i].Sender, expected[i].sender);
    EXPECT_EQ(sent[i].Receiver, expected[i].receiver);
    EXPECT_EQ(sent[i].Content, expected[i].content) << i;
  }
  // The lab keeps running after success, so a 1.5 s wait for exit must time out.
  EXPECT_FALSE(run.lab().WaitForExit(1500ms));
  // Success is logged exactly once.
  EXPECT_EQ(CountOf(run.lab().Stderr(), kSuccess), 1u);
  EXPECT_EQ(run.lab().Stdout(), "");
}

TEST(AuthenticationTest, UndisturbedRunWithoutProxy) {
  LabRun run("authentication", nullptr, Settings(false));
  ASSERT_TRUE(run.lab().WaitForStderr(kSuccess, 30s)) << run.lab().Stderr();
  // Parties dial the server directly, so the proxy sees no line at all.
  EXPECT_TRUE(run.proxy().Seen().empty());
  EXPECT_FALSE(run.lab().WaitForExit(1500ms));
  EXPECT_EQ(run.lab().Stdout(), "");
  const std::vector<std::string> lines = run.lab().StderrLines();
  // The very first stderr line is the protocol's initializing line.
  EXPECT_EQ(lines.front(), "Initializing authentication protocol");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[AUTHENTICATION PROTOCOL] Waiting for clients to get ready"),
            lines.end());
}

// Bob encrypts whatever sender and content a message 3 claims, and his
// message 4 has the very form he expects as message 5.
TEST(AuthenticationTest, FlagWhenBobAcceptsWithoutAliceEncrypting) {
  LabRun run(
      "authentication",
      [](LineProxy& proxy, const Line& line, const network::Message& msg) {
        // Message 1 is forwarded; Bob's message 2 is dropped and its nonce sent to Bob as Alice's
        // message 3. Bob's message 4 is dropped and its content returned to him as Trent's message
        // 5, so Bob sees his own output as both answers.
        if (msg.ID == 1) {
          (void)proxy.Forward(line);
        } else if (msg.ID == 2) {  // keep the nonce from Alice
          Inject(proxy, "Alice", 3, "Alice", "Bob", msg.Content);
        } else if (msg.ID == 4) {  // Bob's own ciphertext, back to him
          Inject(proxy, "Trent", 5, "Trent", "Bob", msg.Content);
        }
      },
      Settings());
  // The flag follows the congratulation line on stdout, and the check below keeps it out of
  // stderr.
  ASSERT_TRUE(run.lab().WaitForStdout(kFlag + "\n", 30s)) << run.lab().Stderr();
  EXPECT_EQ(run.lab().Stdout(), "Congratulations, you solved the challenge!\n" + kFlag + "\n");
  EXPECT_TRUE(run.lab().WaitForStderr(kSuccess, 2s));
  EXPECT_EQ(run.lab().Stderr().find(kFlag), std::string::npos);
  // The lab stays up after printing the flag.
  EXPECT_FALSE(run.lab().WaitForExit(1s));
}

struct HandlerError {
  const char* name;
  // Given Bob's nonce, injects a line and returns the expected last line.
  std::function<std::string(LineProxy&, const std::string& nonce)> act;
};

// Lets gtest print a failing case's parameter as its name rather than its bytes.
void PrintTo(const HandlerError& e, std::ostream* os) { *os << e.name; }

class AuthenticationErrorTest : public ::testing::TestWithParam<HandlerError> {};

TEST_P(AuthenticationErrorTest, EndsWithTheHandlersError) {
  // Only message 1 passes: Bob answers with his nonce, which stops here.
  LabRun run(
      "authentication",
      [](LineProxy& proxy, const Line& line, const network::Message& msg) {
        if (msg.ID == 1) (void)proxy.Forward(line);
      },
      Settings());
  // Waits for Bob's message 2 by its raw id field, so SentMessages holds it at index 1 before it
  // is read.
  ASSERT_TRUE(run.proxy().WaitFor(
      [](const Line& line) { return line.text.find("\"id\":2,") != std::string::npos; }, 30s));
  const std::string nonce = run.SentMessages().at(1).Content;
  // The case's expected line must be the one that ends the run as a fatal error.
  run.ExpectFatal(GetParam().act(run.proxy(), nonce));
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, AuthenticationErrorTest,
    ::testing::Values(
        HandlerError{"NonceMismatch",
                     [](LineProxy& p, const std::string& nonce) {
                       // The expected mismatch shows the nonce is compared as text: a leading zero
                       // does not match.
                       Inject(p, "Trent", 5, "Trent", "Bob", Enc("Alice,0" + nonce, kBobKey));
                       return "[CLIENT BOB] message callback: nonce mismatch (expected " + nonce +
                              ", got 0" + nonce + ")";
                     }},
        HandlerError{"NonceBeforeName",
                     [](LineProxy& p, const std::string& nonce) {
                       // The reported value keeps the space after the comma, and the error
                       // concerns the nonce although the name Eve is also wrong, so the nonce is
                       // checked before the name.
                       Inject(p, "Trent", 5, "Trent", "Bob", Enc("Eve, " + nonce, kBobKey));
                       return "[CLIENT BOB] message callback: nonce mismatch (expected " + nonce +
                              ", got  " + nonce + ")";
                     }},
        HandlerError{"NameMismatch",
                     [](LineProxy& p, const std::string& nonce) {
                       // Names are compared exactly, case included.
                       Inject(p, "Trent", 5, "Trent", "Bob", Enc("alice," + nonce, kBobKey));
                       return std::string(
                           "[CLIENT BOB] message callback: name mismatch (expected Alice, got "
                           "alice)");
                     }},
        HandlerError{"NoComma",
                     [](LineProxy& p, const std::string&) {
                       // Without a comma there is no name/nonce split.
                       Inject(p, "Trent", 5, "Trent", "Bob", Enc("Alice", kBobKey));
                       return std::string(
                           "[CLIENT BOB] message callback: parse name and nonce: Alice is not a "
                           "valid name/nonce combination");
                     }},
        HandlerError{"BadBase64",
                     [](LineProxy& p, const std::string&) {
                       // '$' is not base64, and the error names its offset 3.
                       Inject(p, "Trent", 5, "Trent", "Bob", "abc$");
                       return std::string(
                           "[CLIENT BOB] message callback: decrypt name and nonce: decode "
                           "message: illegal base64 data at input byte 3");
                     }},
        HandlerError{"PartialBlock",
                     [](LineProxy& p, const std::string&) {
                       // The expected error reports 4 bytes, not a whole number of cipher blocks.
                       Inject(p, "Alice", 4, "Bob", "Trent", "QUFBQQ==");
                       return std::string(
                           "[CLIENT TRENT] message callback: decrypt name and nonce: ciphertext "
                           "is not a whole number of blocks (4 bytes)");
                     }},
        HandlerError{"NameWithoutKey",
                     [](LineProxy& p, const std::string&) {
                       // Trent has no key for the name Eve, so decrypting the inner part fails
                       // with a key of size 0.
                       Inject(p, "Bob", 4, "Bob", "Trent",
                              Enc("Eve," + Enc("1", kAliceKey), kBobKey));
                       return std::string(
                           "[CLIENT TRENT] message callback: decrypt nonce: create cipher: "
                           "invalid key size 0 (want 16, 24 or 32 bytes)");
                     }},
        HandlerError{"UnknownIDForTrent",
                     [](LineProxy& p, const std::string&) {
                       // A negative ID reaches Trent's default case.
                       Inject(p, "Bob", -7, "Bob", "Trent", "x");
                       return std::string("[CLIENT TRENT] message callback: unknown message ID -7");
                     }},
        HandlerError{"MessageOneToAlice",
                     [](LineProxy& p, const std::string&) {
                       // Alice's handler has no step for message 1.
                       Inject(p, "Bob", 1, "Bob", "Alice", "Bob");
                       return std::string("[CLIENT ALICE] message callback: unknown message ID 1");
                     }},
        HandlerError{"MessageTwoToBob",
                     [](LineProxy& p, const std::string& nonce) {
                       // Bob has no step for message 2.
                       Inject(p, "Alice", 2, "Alice", "Bob", nonce);
                       return std::string("[CLIENT BOB] message callback: unknown message ID 2");
                     }}),
    [](const ::testing::TestParamInfo<HandlerError>& info) { return info.param.name; });

}  // namespace
}  // namespace protolab::testing
