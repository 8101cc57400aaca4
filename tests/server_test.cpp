/*
 * Tests the relay Server in process: handshake registration, re-marshalling of messages into one
 * canonical form, and per-sender order under concurrent bursts. Death tests show that every
 * connection failure, a taken port and running out of memory end the process with status 1 and a
 * fatal log line. LogWatch or a self-addressed echo acts as a barrier, so that a party is known to
 * be registered before others send to it. Each death-test body runs in a child process and ends
 * with exit(0) if the server did not end it first, so a missed fatal path shows up as the wrong
 * exit code.
 */
#include "network/server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <functional>
#include <map>

#include <fstream>
#include <thread>

#include "support/log_watch.h"
#include "support/relay_peer.h"

namespace protolab::network {
namespace {

using testing::Dial;
using testing::Handshake;
using testing::LogWatch;
using testing::StartServer;
using namespace std::chrono_literals;

// On a failed read this records a non-fatal failure and returns "", so the caller's comparison
// also fails instead of the test crashing.
std::string ReadLineOf(Connection& conn) {
  Result<std::string> line = conn.ReadLine();
  EXPECT_TRUE(line.ok());
  return line.ok() ? line.value() : "";
}

TEST(ServerTest, ForwardsRegisteredPartiesInCanonicalForm) {
  LogWatch log;
  Server& server = StartServer();
  Connection& alice = Dial(server.ListenPort());
  Connection& bob = Dial(server.ListenPort());
  ASSERT_FALSE(alice.WriteLine(Handshake("Alice")));
  ASSERT_FALSE(bob.WriteLine(Handshake("Bob")));
  ASSERT_TRUE(log.WaitFor("Received handshake from Alice @ ", 10s));
  ASSERT_TRUE(log.WaitFor("Received handshake from Bob @ ", 10s));

  // Other key order, upper-case keys, spaces and an unknown key.
  ASSERT_FALSE(alice.WriteLine(
      R"({ "TYPE":"MESSAGE", "Content":"x<y", "extra":[1,2], "receiver":"Bob", "sender":"Alice", "ID":2 })"
      "\n"));
  EXPECT_EQ(ReadLineOf(bob),
            "{\"id\":2,\"sender\":\"Alice\",\"receiver\":\"Bob\",\"content\":\"x\\u003cy\","
            "\"type\":\"MESSAGE\"}\n");

  // A forged sender goes on unchanged, and a message to one's own name comes back.
  ASSERT_FALSE(alice.WriteLine(
      R"({"id":3,"sender":"Trent","receiver":"Alice","content":"me","type":"MESSAGE"})"
      "\n"));
  EXPECT_EQ(ReadLineOf(alice),
            R"({"id":3,"sender":"Trent","receiver":"Alice","content":"me","type":"MESSAGE"})"
            "\n");
}

TEST(ServerTest, HandlesAHandshakeAndAMessageInOneBurst) {
  LogWatch log;
  Server& server = StartServer();
  Connection& bob = Dial(server.ListenPort());
  ASSERT_FALSE(bob.WriteLine(Handshake("Bob")));
  Connection& alice = Dial(server.ListenPort());
  ASSERT_TRUE(log.WaitFor("Received handshake from Bob @ ", 10s));
  // The handshake and the message share one write, so the server must split lines that arrive in a
  // single read. Waiting for Bob first guarantees the receiver exists.
  ASSERT_FALSE(alice.WriteLine(Handshake("Alice") +
                               R"({"id":1,"sender":"Alice","receiver":"Bob","type":"MESSAGE"})"
                               "\n"));
  EXPECT_EQ(ReadLineOf(bob), R"({"id":1,"sender":"Alice","receiver":"Bob","type":"MESSAGE"})"
                             "\n");
}

// Registers a name and waits until a line to itself comes back.
Connection& Registered(Server& server, const std::string& name) {
  Connection& conn = Dial(server.ListenPort());
  // Once this self-addressed line comes back, the name is surely registered.
  const std::string self =
      "{\"id\":0,\"sender\":\"" + name + "\",\"receiver\":\"" + name + "\",\"type\":\"MESSAGE\"}\n";
  EXPECT_FALSE(conn.WriteLine(Handshake(name) + self));
  EXPECT_EQ(ReadLineOf(conn), self);
  return conn;
}

std::string Line(int id, const std::string& sender, const std::string& receiver) {
  // The content "n<id>" lets a receiver check that the content matches the id.
  return "{\"id\":" + std::to_string(id) + ",\"sender\":\"" + sender + "\",\"receiver\":\"" +
         receiver + "\",\"content\":\"n" + std::to_string(id) + "\",\"type\":\"MESSAGE\"}\n";
}

// Bursts from two senders, each to two receivers at once: every receiver gets
// each sender's lines whole and in order, and every message is logged.
TEST(ServerTest, KeepsBurstsWholeAndInOrderPerSender) {
  // Atomic because the sink may run on server threads.
  std::atomic<int> forwardingLines = 0;
  SetLogSinkForTesting([&](std::string_view line) {
    if (line.find("Forwarding to ") != std::string_view::npos) ++forwardingLines;
  });
  Server& server = StartServer();
  Connection& bob = Registered(server, "Bob");
  Connection& carol = Registered(server, "Carol");
  Connection& alice = Registered(server, "Alice");
  Connection& dave = Registered(server, "Dave");
  constexpr int kLines = 2000;
  auto burst = [](const std::string& sender) {
    std::string text;
    // Odd ids go to Bob and even ids to Carol. So each receiver gets 1000 lines from each of two
    // senders, 2000 in all (kLines), and each sender's ids step by 2: Bob sees 1, 3, 5 and Carol
    // sees 2, 4, 6.
    for (int i = 1; i <= kLines; ++i) text += Line(i, sender, i % 2 ? "Bob" : "Carol");
    return text;
  };
  auto receive = [](Connection& conn, int firstId) {
    std::map<std::string, int64_t> next = {{"Alice", firstId}, {"Dave", firstId}};
    for (int k = 0; k < kLines; ++k) {
      Result<Message> msg = ParseMessage(ReadLineOf(conn));
      ASSERT_TRUE(msg.ok());
      int64_t& expected = next[msg.value().Sender];
      ASSERT_EQ(msg.value().ID, expected) << "from " << msg.value().Sender;
      ASSERT_EQ(msg.value().Content, "n" + std::to_string(expected));
      expected += 2;
    }
  };
  std::thread fromAlice([&] { EXPECT_FALSE(alice.WriteLine(burst("Alice"))); });
  std::thread fromDave([&] { EXPECT_FALSE(dave.WriteLine(burst("Dave"))); });
  // std::ref is needed because std::thread copies its arguments.
  std::thread toCarol(receive, std::ref(carol), 2);
  receive(bob, 1);
  toCarol.join();
  fromAlice.join();
  fromDave.join();
  SetLogSinkForTesting(nullptr);
  // 2 × 2000 bursts plus 4 echoes gives 4004.
  EXPECT_EQ(forwardingLines.load(), 2 * kLines + 4);  // and the four lines to oneself
}

std::string RegexQuote(const std::string& text) {
  // The text is escaped so that the literal can be used inside the death-test pattern.
  static const std::string special = R"(.[]{}()\*+?^$|)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Matches a timestamp made of digit groups 4/2/2 then 2:2:2, followed by a space.
const char kStamp[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";

// The last two lines the process writes before it ends with status 1.
std::string LastLines(const std::string& fatalChain, bool chainIsPrefix = false) {
  // The pattern ends with "$", so these must be the last lines on stderr. With chainIsPrefix,
  // anything up to the newline may follow, for error text that varies.
  return std::string("Connection from 127\\.0\\.0\\.1:[0-9]+ closed\n\\[SERVER\\] ") + kStamp +
         RegexQuote("handle connection: " + fatalChain) + (chainIsPrefix ? "[^\n]*" : "") + "\n$";
}

class ServerDeathTest : public ::testing::Test {
 protected:
  // Threadsafe style runs the death-test body in a freshly started process, which matters because
  // the server runs threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ServerDeathTest, EndsTheProcessOnEveryConnectionFailure) {
  const struct {
    const char* name;
    std::vector<std::string> lines;  // sent after the party "A" registered, unless raw
    bool raw;                        // sent on a fresh connection, without a handshake
    std::string chain;
    bool prefix = false;
  } cases[] = {
      {"not JSON", {"hello\n"}, true, "process handshake: parse handshake: ", true},
      {"message first",
       {R"({"id":0,"sender":"A","type":"MESSAGE"})"
        "\n"},
       true,
       "process handshake: expected handshake, got MESSAGE"},
      {"no sender",
       {R"({"id":0,"type":"HANDSHAKE"})"
        "\n"},
       true,
       "process handshake: invalid sender: "},
      {"empty sender",
       {R"({"id":0,"sender":"","type":"HANDSHAKE"})"
        "\n"},
       true,
       "process handshake: invalid sender: "},
      {"name taken", {Handshake("A")}, true, "process handshake: invalid sender: A"},
      {"closed before handshake", {}, true, "process handshake: read handshake: EOF"},
      {"later handshake",
       {R"({"id":1,"sender":"A","receiver":"A","type":"HANDSHAKE"})"
        "\n"},
       false,
       "parse and forward message: expected message, got HANDSHAKE"},
      {"no type",
       {R"({"id":1,"sender":"A","receiver":"A"})"
        "\n"},
       false,
       "parse and forward message: expected message, got "},
      {"unknown receiver",
       {R"({"id":1,"sender":"A","receiver":"Zed","type":"MESSAGE"})"
        "\n"},
       false,
       "parse and forward message: receiver Zed not found"},
      {"bad line", {"{\"id\":\"1\"}\n"}, false, "parse and forward message: parse message: ", true},
      {"closed after handshake", {}, false, "parse and forward message: read message: EOF"},
  };
  for (const auto& c : cases) {
    // "name taken" sends a second handshake for A while A is registered. Cases with no lines close
    // the target connection instead.
    EXPECT_EXIT(
        {
          LogWatch log;
          Server& server = StartServer();
          Connection& a = Dial(server.ListenPort());
          (void)a.WriteLine(Handshake("A"));
          if (!log.WaitFor("Received handshake from A @ ", 10s)) std::exit(0);
          Connection* target = &a;
          if (c.raw) target = &Dial(server.ListenPort());
          for (const std::string& line : c.lines) (void)target->WriteLine(line);
          if (c.lines.empty()) target->Close();
          std::this_thread::sleep_for(10s);  // the relay ends the process before
          std::exit(0);
        },
        ::testing::ExitedWithCode(1), LastLines(c.chain, c.prefix))
        << c.name;
  }
}

TEST_F(ServerDeathTest, CannotListenOnATakenPort) {
  EXPECT_EXIT(
      {
        Server& first = StartServer();
        Server second(first.ListenPort());
        ReadySignal ready;
        second.Listen(ready);
      },
      ::testing::ExitedWithCode(1),
      std::string("\n") + kStamp + "listen tcp 127\\.0\\.0\\.1:[0-9]+: Address already in use\n$");
}

// Lets the process map only `extra` more bytes than it has now.
void LimitAddressSpace(size_t extra) {
  size_t pages = 0;
  // The first field of /proc/self/statm is the total program size in pages, so limit = current
  // size + extra.
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + extra;
  const rlimit value{limit, limit};
  ::setrlimit(RLIMIT_AS, &value);
}

TEST_F(ServerDeathTest, MemoryRunningOutOnAHugeLineEndsWithAFatalLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve address space far beyond a small limit";
#endif
  EXPECT_EXIT(
      {
        LogWatch log;
        Server& server = StartServer();
        Connection& a = Dial(server.ListenPort());
        (void)a.WriteLine(Handshake("A"));
        if (!log.WaitFor("Received handshake from A @ ", 10s)) std::exit(0);
        const std::string chunk(1 << 20, 'x');
        LimitAddressSpace(size_t{256} << 20);
        // One line without end, far longer than the memory left.
        for (int i = 0; i < 4096; ++i) {
          // A non-empty error from WriteLine stops the sending once the server is gone.
          if (a.WriteLine(chunk)) break;
        }
        std::this_thread::sleep_for(10s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      std::string("\\[SERVER\\] ") + kStamp +
          "handle connection: parse and forward message: read message: read: Cannot allocate "
          "memory\n$");
}

}  // namespace
}  // namespace protolab::network
