// The interception engine on real loopback sockets: a fake relay behind it,
// raw sockets as parties in front, every byte compared.
#include "workbench/engine/engine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/raw_socket.h"
#include "support/relay_peer.h"

namespace protolab::testing {
namespace {

using namespace std::chrono_literals;
using workbench::Direction;
using workbench::Endpoint;
using workbench::Engine;
using workbench::Event;
using workbench::EventKind;
using workbench::Fate;
using workbench::Filter;

std::string Line(int64_t id, const std::string& from, const std::string& to,
                 const std::string& content) {
  return "{\"id\":" + std::to_string(id) + ",\"sender\":\"" + from + "\",\"receiver\":\"" + to +
         "\",\"content\":\"" + content + "\",\"type\":\"MESSAGE\"}\n";
}

// An engine between a fake relay and parties that dial it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_unique<Engine>(Options());
    ASSERT_FALSE(engine_->Start());
  }
  virtual workbench::EngineOptions Options() {
    workbench::EngineOptions options;
    options.listenPort = 0;
    options.serverPort = relay_.Port();
    return options;
  }

  struct Party {
    std::unique_ptr<RawSocket> socket;
    RawSocket* server;  // the relay's end of the party's leg
    int64_t leg;
  };

  // Dials, sends the handshake and waits until it reached the relay.
  Party Connect(const std::string& name, bool read = true) {
    Party party{RawSocket::Dial(engine_->ListenPort(), read), nullptr, 0};
    party.socket->Send(Handshake(name));
    party.server = relay_.WaitConnection(connections_++, 5s);
    EXPECT_NE(party.server, nullptr);
    EXPECT_TRUE(party.server->WaitReceived(Handshake(name), 5s));
    party.leg = engine_->LegByParty(name).value_or(0);
    return party;
  }

  std::vector<Event> Lines() {
    std::vector<Event> lines;
    for (const Event& e : engine_->History()) {
      if (e.kind == EventKind::kLine) lines.push_back(e);
    }
    return lines;
  }

  bool WaitLines(size_t count) {
    size_t seen = 0;  // the predicate sees each event once
    return engine_->WaitFor(
        [&](const Event& e) { return (seen += e.kind == EventKind::kLine) >= count; }, 5s);
  }

  FakeRelay relay_;
  std::unique_ptr<Engine> engine_;
  size_t connections_ = 0;
};

TEST_F(EngineTest, PassesBytesOnExactlyInBothDirections) {
  Party alice = Connect("Alice");
  const std::string odd =
      "  { \"ID\" : 1 ,\"sender\":\"Alice\", \"receiver\":\"Bob\",\"content\":\"a\\u0062\","
      "\"type\":\"MESSAGE\",\"extra\":[1,2]}  \r\n";
  const std::string invalidUtf8 = "{\"id\":2,\"content\":\"\xff\xfe\"}\n";
  const std::string notJson = "not json at all\n";
  const std::string tail = "{\"id\":3,\"sender\":\"Al";
  alice.socket->Send(odd + invalidUtf8 + notJson + tail);
  alice.socket->ShutdownWrite();
  EXPECT_TRUE(alice.server->WaitFor([](const std::string&, bool ended) { return ended; }, 5s));
  EXPECT_EQ(alice.server->Received(), Handshake("Alice") + odd + invalidUtf8 + notJson + tail);

  ASSERT_TRUE(WaitLines(5));
  const std::vector<Event> lines = Lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].raw, odd);
  ASSERT_TRUE(lines[1].record.has_value());
  EXPECT_EQ(lines[1].record->ID, 1);
  EXPECT_EQ(lines[1].record->Content, "ab");
  EXPECT_EQ(lines[2].raw, invalidUtf8);
  EXPECT_EQ(lines[2].record->Content, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_FALSE(lines[3].record.has_value());
  EXPECT_FALSE(lines[3].parseError.empty());
  EXPECT_EQ(lines[4].raw, tail);
  for (const Event& line : lines) {
    EXPECT_EQ(line.party, "Alice");
    EXPECT_EQ(line.fate, Fate::kForwarded);
    EXPECT_EQ(line.direction, Direction::kToServer);
  }

  // Toward the party, the same.
  Party bob = Connect("Bob");
  const std::string back = "{\"id\":9,  \"content\":\"x\"}\n\xc3\x28\n" + tail;
  bob.server->Send(back);
  bob.server->ShutdownWrite();
  EXPECT_TRUE(bob.socket->WaitFor([](const std::string&, bool ended) { return ended; }, 5s));
  EXPECT_EQ(bob.socket->Received(), back);
}

// A burst of lines short and long (past the reader's first buffer and across
// its reads), one of them held: everything before the held line goes on at
// once, nothing after it until it is decided, and then all of it, exactly.
TEST_F(EngineTest, ABurstGoesOnExactlyAndStopsAtAHeldLine) {
  Party alice = Connect("Alice");
  std::vector<std::string> lines;
  uint32_t seed = 7;
  for (int i = 0; i < 600; ++i) {
    seed = seed * 1103515245 + 12345;
    const size_t size = i % 97 == 0 ? 40000 + seed % 30000 : seed % 300;
    lines.push_back(Line(i == 300 ? 99 : 1, "Alice", "Bob", std::string(size, 'a' + i % 26)));
  }
  std::string before, after;
  for (int i = 0; i < 600; ++i) (i < 300 ? before : after) += lines[i];
  Filter held;
  held.id = 99;
  engine_->Hold(held);
  alice.socket->Send(before + after);
  const std::string handshake = Handshake("Alice");
  EXPECT_TRUE(alice.server->WaitReceived(handshake + before, 5s));
  ASSERT_TRUE(WaitLines(1 + 600));
  EXPECT_EQ(alice.server->Received(), handshake + before);  // the rest waits behind line 300
  const std::vector<Event> heldLines = engine_->Held();
  ASSERT_EQ(heldLines.size(), 1u);
  ASSERT_FALSE(engine_->Forward(heldLines[0].seq));
  EXPECT_TRUE(alice.server->WaitReceived(handshake + before + after, 5s));
  const std::vector<Event> events = Lines();
  ASSERT_EQ(events.size(), 601u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(events[i + 1].raw, lines[i]) << i;
}

// Output buffered per event is written once per burst: the quiet callback
// comes after the last line that arrived together, not after each line.
TEST_F(EngineTest, QuietComesAfterTheLastLineOfABurst) {
  Party alice = Connect("Alice");
  struct Counts {  // outlives the test body: the engine may still publish
    std::mutex mutex;
    int lines = 0, quiets = 0, linesAtLastQuiet = 0;
  };
  auto counts = std::make_shared<Counts>();
  engine_->Subscribe([counts](const Event& e) {
    std::lock_guard<std::mutex> lock(counts->mutex);
    counts->lines += e.kind == EventKind::kLine;
  });
  engine_->SubscribeQuiet([counts] {
    std::lock_guard<std::mutex> lock(counts->mutex);
    ++counts->quiets;
    counts->linesAtLastQuiet = counts->lines;
  });
  constexpr int kBurst = 200;
  std::string burst;
  for (int i = 0; i < kBurst; ++i) burst += Line(i, "Alice", "Bob", "x");
  alice.socket->Send(burst);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(counts->mutex);
      if (counts->linesAtLastQuiet == kBurst) {
        EXPECT_LT(counts->quiets, kBurst);
        return;
      }
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no quiet after the burst";
    std::this_thread::yield();
  }
}

TEST_F(EngineTest, APartyThatStopsReadingDelaysNoOtherLeg) {
  Party stuck = Connect("Alice", /*read=*/false);
  Party bob = Connect("Bob");
  // Far more than the socket buffers hold: the writer toward Alice blocks.
  const std::string big = "{\"content\":\"" + std::string(1 << 20, 'x') + "\"}\n";
  for (int i = 0; i < 16; ++i) stuck.server->Send(big);
  ASSERT_TRUE(WaitLines(2 + 16));

  bob.server->Send(Line(2, "Alice", "Bob", "hi"));
  EXPECT_TRUE(bob.socket->WaitReceived(Line(2, "Alice", "Bob", "hi"), 5s));
  bob.socket->Send(Line(3, "Bob", "Alice", "yo"));
  EXPECT_TRUE(bob.server->WaitReceived(Handshake("Bob") + Line(3, "Bob", "Alice", "yo"), 5s));
  // Alice's own way to the server is not blocked either.
  stuck.socket->Send(Line(4, "Alice", "Bob", "up"));
  EXPECT_TRUE(stuck.server->WaitReceived(Handshake("Alice") + Line(4, "Alice", "Bob", "up"), 5s));
}

TEST_F(EngineTest, HeldLinesWaitInOrderAndDecisionsLandOnTheirLegs) {
  Party alice = Connect("Alice");
  Party bob = Connect("Bob");
  engine_->Hold(Filter{"Alice", Direction::kToServer, std::nullopt, std::nullopt});
  for (int i = 1; i <= 4; ++i) alice.socket->Send(Line(i, "Alice", "Bob", std::to_string(i)));
  bob.socket->Send(Line(7, "Bob", "Alice", "free"));  // not held
  EXPECT_TRUE(bob.server->WaitReceived(Handshake("Bob") + Line(7, "Bob", "Alice", "free"), 5s));
  int heldLines = 0;
  ASSERT_TRUE(engine_->WaitFor(
      [&](const Event& e) {
        return (heldLines += e.fate == Fate::kHeld && e.kind == EventKind::kLine) == 4;
      },
      5s));
  const std::vector<Event> held = engine_->Held();
  for (const Event& e : held) EXPECT_EQ(e.fate, Fate::kHeld);

  // Line 2 goes to Bob instead; nothing passes while line 1 waits.
  ASSERT_FALSE(engine_->Redirect(held[1].seq, {bob.leg, Direction::kToParty}));
  EXPECT_TRUE(bob.socket->WaitReceived(Line(2, "Alice", "Bob", "2"), 5s));
  EXPECT_EQ(alice.server->Received(), Handshake("Alice"));
  ASSERT_FALSE(engine_->Replace(held[0].seq, Line(1, "Alice", "Bob", "edited")));
  ASSERT_FALSE(engine_->Drop(held[2].seq));
  EXPECT_TRUE(engine_->Drop(held[2].seq));  // no longer held
  ASSERT_FALSE(engine_->Inject({alice.leg, Direction::kToServer}, Line(5, "Alice", "Bob", "new")));
  // The injection queues behind the held line 4, which Release lets go.
  engine_->Hold(std::nullopt);
  EXPECT_EQ(engine_->Release(Filter{}), 1);
  const std::string expected = Handshake("Alice") + Line(1, "Alice", "Bob", "edited") +
                               Line(4, "Alice", "Bob", "4") + Line(5, "Alice", "Bob", "new");
  EXPECT_TRUE(alice.server->WaitReceived(expected, 5s)) << alice.server->Received();

  // A replay of line 1 as it arrived, toward Alice as if the server sent it.
  ASSERT_FALSE(engine_->Replay(held[0].seq, {alice.leg, Direction::kToParty}));
  ASSERT_FALSE(
      engine_->Replay(held[0].seq, {alice.leg, Direction::kToParty}, std::string("changed")));
  EXPECT_TRUE(alice.socket->WaitReceived(Line(1, "Alice", "Bob", "1") + "changed\n", 5s));

  std::vector<Fate> decisions;
  for (const Event& e : engine_->History()) {
    if (e.kind == EventKind::kDecision) decisions.push_back(e.fate);
  }
  EXPECT_EQ(decisions, (std::vector<Fate>{Fate::kRedirected, Fate::kEdited, Fate::kDropped,
                                          Fate::kForwarded}));
  const std::vector<Event> lines = Lines();
  EXPECT_EQ(lines[lines.size() - 2].fate, Fate::kReplayed);
  EXPECT_EQ(lines.back().from, held[0].seq);
  EXPECT_EQ(lines.back().text, "changed\n");
}

// A held line let go reaches the server only inside its decision's
// publication, so the server's delivery of it is numbered after the decision,
// also while a slow subscriber keeps the publication busy as the decision is
// made.
TEST_F(EngineTest, TheDecisionComesBeforeWhatTheLineItLetGoCauses) {
  Party alice = Connect("Alice");
  Party bob = Connect("Bob");
  engine_->Hold(Filter{"Alice", Direction::kToServer, std::nullopt, std::nullopt});
  const std::string line = Line(1, "Alice", "Bob", "x");
  alice.socket->Send(line);
  ASSERT_TRUE(engine_->WaitFor([](const Event& e) { return e.fate == Fate::kHeld; }, 5s));
  const int64_t held = engine_->Held().at(0).seq;

  std::mutex mutex;
  std::condition_variable changed;
  bool slowStarted = false, delivered = false;
  auto signal = [&](bool& flag) {
    std::lock_guard<std::mutex> lock(mutex);
    flag = true;
    changed.notify_all();
  };
  // The server hands the line to Bob the moment it has it.
  std::thread server([&] {
    if (alice.server->WaitReceived(Handshake("Alice") + line, 5s)) bob.server->Send(line);
    signal(delivered);
  });
  const int token = engine_->Subscribe([&](const Event& e) {
    if (e.kind != EventKind::kLab) return;
    signal(slowStarted);
    std::unique_lock<std::mutex> lock(mutex);  // slow until the delivery is on its way, if ever
    changed.wait_for(lock, 500ms, [&] { return delivered; });
  });
  Event slow;
  slow.kind = EventKind::kLab;
  std::thread recorder([&] { engine_->Record(slow); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return slowStarted; });
  }
  ASSERT_FALSE(engine_->Forward(held));
  EXPECT_TRUE(bob.socket->WaitReceived(line, 5s));
  recorder.join();
  server.join();
  engine_->Unsubscribe(token);

  int64_t decision = 0, delivery = 0;
  for (const Event& e : engine_->History()) {
    if (e.kind == EventKind::kDecision) decision = e.seq;
    if (e.kind == EventKind::kLine && e.direction == Direction::kToParty) delivery = e.seq;
  }
  ASSERT_NE(decision, 0);
  EXPECT_LT(decision, delivery);
}

TEST_F(EngineTest, MistakesAreErrorsNotCrashes) {
  Party alice = Connect("Alice");
  EXPECT_EQ(engine_->Inject({99, Direction::kToServer}, "x").Message(), "inject: no leg 99");
  EXPECT_EQ(engine_->Forward(12345).Message(), "no held line 12345");
  EXPECT_EQ(engine_->Replay(12345, {alice.leg, Direction::kToServer}).Message(),
            "replay: no line 12345");
  EXPECT_TRUE(engine_->HangUp(42, Direction::kToParty));

  // A hung-up side ends only itself; the other stays open.
  ASSERT_FALSE(engine_->HangUp(alice.leg, Direction::kToServer));
  EXPECT_TRUE(alice.server->WaitEnded(5s));
  EXPECT_EQ(engine_->Inject({alice.leg, Direction::kToServer}, "x").Message(),
            "inject: leg " + std::to_string(alice.leg) + ": the server side is closed");
  ASSERT_FALSE(engine_->Inject({alice.leg, Direction::kToParty}, "still here"));
  EXPECT_TRUE(alice.socket->WaitReceived("still here\n", 5s));
}

TEST_F(EngineTest, TheEndOfOneSideClosesTheOther) {
  Party alice = Connect("Alice");
  alice.server->ShutdownWrite();
  EXPECT_TRUE(alice.socket->WaitEnded(5s));
  EXPECT_TRUE(engine_->WaitFor(
      [](const Event& e) { return e.kind == EventKind::kLeg && e.legState == "server-closed"; },
      5s));
}

TEST_F(EngineTest, RulesDecideThroughTheDecider) {
  engine_->SetDecider([](const Event& line) {
    workbench::Verdict verdict;
    if (line.record && line.record->ID == 1) {
      verdict.action = workbench::Verdict::Action::kDrop;
      verdict.after.push_back({{line.leg, Direction::kToServer}, "after"});
      verdict.before.push_back({{line.leg, Direction::kToServer}, "before"});
      verdict.rule = "test";
    }
    return verdict;
  });
  Party alice = Connect("Alice");
  alice.socket->Send(Line(1, "Alice", "Bob", "x") + Line(2, "Alice", "Bob", "y"));
  EXPECT_TRUE(alice.server->WaitReceived(
      Handshake("Alice") + "before\nafter\n" + Line(2, "Alice", "Bob", "y"), 5s));
  ASSERT_TRUE(WaitLines(5));
  const std::vector<Event> lines = Lines();
  EXPECT_EQ(lines[1].fate, Fate::kInjected);
  EXPECT_EQ(lines[2].fate, Fate::kDropped);
  EXPECT_EQ(lines[2].rule, "test");
  EXPECT_EQ(lines[3].fate, Fate::kInjected);
}

class SmallHistoryTest : public EngineTest {
  workbench::EngineOptions Options() override {
    workbench::EngineOptions options = EngineTest::Options();
    options.historyLimit = 3;
    return options;
  }
};

TEST_F(SmallHistoryTest, KeepsOnlyTheNewestEvents) {
  Party alice = Connect("Alice");
  for (int i = 0; i < 10; ++i) alice.socket->Send(Line(i, "Alice", "Bob", ""));
  ASSERT_TRUE(engine_->WaitFor([](const Event& e) { return e.record && e.record->ID == 9; }, 5s));
  const std::vector<Event> history = engine_->History();
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history.back().record->ID, 9);
  EXPECT_FALSE(engine_->EventBySeq(1).has_value());
}

}  // namespace
}  // namespace protolab::testing
