/*
 * Unit tests for the scenario helpers: choosing the send port, splitting comma-separated fields,
 * loading settings from the environment, and registering parties with InitScenario. The settings
 * tests load into a fixture's own strings, which keep their defaults when a variable is empty or
 * rejected. The InitScenario tests build a real Network and Clients on free ports, capture the log
 * through a test sink, and check both the order in which parties register and the error chain when
 * one cannot connect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "scenario/fields.h"
#include "scenario/scenario.h"
#include "scenario/settings.h"
#include "support/ports.h"
#include "support/relay_peer.h"

namespace protolab::scenario {
namespace {

using namespace std::chrono_literals;

TEST(SendPortTest, ProxyPortUnlessZero) {
  // The second port wins unless it is 0, so 8035 and 0 give 8035.
  EXPECT_EQ(SendPort(8035, 8034), 8034);
  EXPECT_EQ(SendPort(8035, 0), 8035);
  EXPECT_EQ(SendPort(8035, 8035), 8035);
}

TEST(FieldsTest, CutsAtTheFirstCommaOrEveryComma) {
  // No comma gives an empty optional; otherwise only the first comma splits, and either side may
  // be empty.
  EXPECT_FALSE(CutAtFirstComma("no comma"));
  EXPECT_EQ(*CutAtFirstComma("a,b,c"), std::make_pair(std::string("a"), std::string("b,c")));
  EXPECT_EQ(*CutAtFirstComma(",x"), std::make_pair(std::string(""), std::string("x")));
  EXPECT_EQ(*CutAtFirstComma("12,"), std::make_pair(std::string("12"), std::string("")));
  // An empty string still yields one empty field, and a trailing comma adds a trailing empty
  // field.
  EXPECT_EQ(SplitAtEveryComma(""), std::vector<std::string>{""});
  EXPECT_EQ(SplitAtEveryComma("Alice,Bob,"), (std::vector<std::string>{"Alice", "Bob", ""}));
  EXPECT_EQ(SplitAtEveryComma("a,,b"), (std::vector<std::string>{"a", "", "b"}));
}

class SettingsTest : public ::testing::Test {
 protected:
  // Clears the three variables so none leaks into another test. The bad-value test also calls it
  // before each case.
  void TearDown() override {
    for (const char* name : {"PROTOLAB_TEST_KEY", "PROTOLAB_TEST_OTHER", "PROTOLAB_TEST_FLAG"}) {
      ::unsetenv(name);
    }
  }
  // The flag must be exactly 12 characters in strict form. The last argument requires the two keys
  // to differ.
  Error Load() {
    return LoadSettings({{"PROTOLAB_TEST_KEY", &key, Setting::Form::kKeyText},
                         {"PROTOLAB_TEST_OTHER", &other, Setting::Form::kKeyText},
                         {"PROTOLAB_TEST_FLAG", &flag, Setting::Form::kStrictFlagText, 12}},
                        {{"PROTOLAB_TEST_KEY", "PROTOLAB_TEST_OTHER"}});
  }
  std::string key = "00000000000000000000000000000000";
  std::string other = "11111111111111111111111111111111";
  std::string flag = "flag{abc_12}";
};

TEST_F(SettingsTest, UnsetOrEmptyKeepsTheDefaults) {
  ::setenv("PROTOLAB_TEST_KEY", "", 1);
  // An empty value counts as unset and keeps the default. A valid value then replaces it.
  ASSERT_FALSE(Load());
  EXPECT_EQ(key, "00000000000000000000000000000000");
  EXPECT_EQ(flag, "flag{abc_12}");
  ::setenv("PROTOLAB_TEST_KEY", "0123456789abcdef0123456789abcdef", 1);
  ASSERT_FALSE(Load());
  EXPECT_EQ(key, "0123456789abcdef0123456789abcdef");
}

TEST_F(SettingsTest, RejectsBadValuesWithoutQuotingThem) {
  const struct {
    const char* name;
    const char* value;
    std::string reason;
  } cases[] = {
      {"PROTOLAB_TEST_KEY", "0123456789ABCDEF0123456789abcdef",
       "want 32 lowercase hexadecimal characters"},
      {"PROTOLAB_TEST_KEY", "0123", "want 32 lowercase hexadecimal characters"},
      {"PROTOLAB_TEST_OTHER", "00000000000000000000000000000000",
       "must differ from PROTOLAB_TEST_KEY"},
      {"PROTOLAB_TEST_FLAG", "flag{abc_123}",
       "want 12 characters: \"flag{\", lowercase letters, digits and \"_\", \"}\""},
      {"PROTOLAB_TEST_FLAG", "flag{ABC_12}",
       "want 12 characters: \"flag{\", lowercase letters, digits and \"_\", \"}\""},
      {"PROTOLAB_TEST_FLAG", "FLAG{abc_12}",
       "want 12 characters: \"flag{\", lowercase letters, digits and \"_\", \"}\""},
  };
  for (const auto& c : cases) {
    TearDown();
    ::setenv(c.name, c.value, 1);
    // The snapshot shows that a rejected value changes no setting, not even those checked before
    // it.
    const std::string before = key + other + flag;
    Error err = Load();
    ASSERT_TRUE(err) << c.value;
    EXPECT_EQ(err.Message(), std::string("invalid setting ") + c.name + ": " + c.reason);
    EXPECT_EQ(key + other + flag, before);
  }
}

TEST(InitScenarioTest, RegistersInOrderThenWaitsThreeSeconds) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // The sink may be called from several threads, so the lines are collected under the mutex.
  SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  });
  auto* net = &testing::KeepForever<network::Network>(testing::FreePort(), 0);
  std::vector<network::Client*> clients;
  // The order is not alphabetical, so the registration order checked below can only come from this
  // list.
  for (const char* name : {"Bob", "Trent", "Alice"}) {
    clients.push_back(
        &testing::KeepForever<network::Client>(name, nullptr, net->Server->ListenPort()));
  }
  const Logger log("[TEST PROTOCOL] ");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(InitScenario(*net, log, {clients[0], clients[1], clients[2]}));
  const auto took = std::chrono::steady_clock::now() - start;
  SetLogSinkForTesting(nullptr);

  EXPECT_GE(took, 6s);  // one second per handshake, then three
  std::vector<std::string> registered;
  size_t lastHandshake = 0, waiting = 0;
  std::lock_guard<std::mutex> lock(mutex);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t at = line.find("Received handshake from ");
    if (at != std::string::npos) {
      // 24 is the length of "Received handshake from ", and the name runs to the next space.
      registered.push_back(line.substr(at + 24, line.find(' ', at + 24) - at - 24));
      lastHandshake = i;
    }
    if (line.rfind("[TEST PROTOCOL] ", 0) == 0 &&
        line.find(" Waiting for clients to get ready\n") != std::string::npos) {
      waiting = i;
    }
  }
  EXPECT_EQ(registered, (std::vector<std::string>{"Bob", "Trent", "Alice"}));
  // The waiting line must come after the last handshake.
  EXPECT_GT(waiting, lastHandshake);
  EXPECT_EQ(net->Clients.size(), 3u);
}

TEST(InitScenarioTest, StopsAtTheFirstPartyThatCannotRegister) {
  auto* net = &testing::KeepForever<network::Network>(testing::FreePort(), 0);
  const int64_t nobody = testing::FreePort();
  // Alice dials a port where nothing listens, so she fails first and Bob is never tried.
  auto* alice = &testing::KeepForever<network::Client>("Alice", nullptr, nobody);
  auto* bob = &testing::KeepForever<network::Client>("Bob", nullptr, net->Server->ListenPort());
  Error err = InitScenario(*net, Logger("[TEST PROTOCOL] "), {alice, bob});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "add client Alice: do handshake: connect to server: dial server: dial "
            "tcp 127.0.0.1:" +
                std::to_string(nobody) +
                ": connect: Connection refused. this could be due to no proxy "
                "listening on that port");
  // No client was added, not even the failing one.
  EXPECT_TRUE(net->Clients.empty());
}

}  // namespace
}  // namespace protolab::scenario
