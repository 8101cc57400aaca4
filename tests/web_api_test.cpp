// The workbench's HTTP API against a real engine: a party's socket on one
// side, a stand-in relay on the other, the page's server in between, driven
// through an HTTP client as the page or a user's script would.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ports.h"
#include "support/raw_socket.h"
#include "util/base64.h"
#include "util/util.h"
#include "workbench/engine/engine.h"
#include "workbench/engine/event_json.h"
#include "workbench/run/lab_runner.h"
#include "workbench/web/web_server.h"

namespace protolab::workbench {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeRelay;
using testing::RawSocket;

// The handshake line a party sends, name spliced in unescaped; the relay must receive it byte for
// byte.
std::string Handshake(const std::string& name) {
  return "{\"id\":0,\"sender\":\"" + name + "\",\"type\":\"HANDSHAKE\"}\n";
}

// A MESSAGE line in marshalled form, newline included, comparable with what a socket received.
std::string Line(int64_t id, const std::string& sender, const std::string& receiver,
                 const std::string& content) {
  return network::Message{id, sender, receiver, content, network::kMessage}.Marshal().value();
}

// Reads the event stream until `enough` says so; returns {id, event name, data}.
struct StreamItem {
  // Stays 0 for a block without an "id: " line.
  int64_t id = 0;
  std::string event;
  json data;
};

// Blocks end at a blank line, and "id: ", "event: " and "data: " lines fill an item; a block
// without data is dropped. Returning false from the content receiver makes httplib end the
// request, so reading stops once `enough` holds; the 15-second read timeout ends a stream that
// never satisfies it.
std::vector<StreamItem> ReadStream(
    int64_t port, const httplib::Headers& headers, const std::string& path,
    const std::function<bool(const std::vector<StreamItem>&)>& enough) {
  httplib::Client client("127.0.0.1", static_cast<int>(port));
  client.set_read_timeout(15, 0);
  std::vector<StreamItem> items;
  std::string buffer;
  client.Get(path.c_str(), headers, [&](const char* data, size_t size) {
    buffer.append(data, size);
    for (size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
      const std::string block = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      StreamItem item;
      std::istringstream lines(block);
      bool any = false;
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("id: ", 0) == 0) item.id = std::stoll(line.substr(4));
        if (line.rfind("event: ", 0) == 0) item.event = line.substr(7);
        if (line.rfind("data: ", 0) == 0) {
          // A block with several data lines keeps the last one.
          item.data = json::parse(line.substr(6));
          any = true;
        }
      }
      if (any) items.push_back(std::move(item));
    }
    return !enough(items);
  });
  return items;
}

struct Party {
  std::unique_ptr<RawSocket> socket;  // the party's end
  RawSocket* relay = nullptr;         // the relay's end of its leg
  int64_t leg = 0;
};

class WebApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineOptions options;
    // Port 0 lets the engine pick its party port; its server side is the FakeRelay, so the far end
    // of each leg is a RawSocket here. Start returns an Error that converts to false on success.
    options.listenPort = 0;
    options.serverPort = relay_.Port();
    engine_ = std::make_unique<Engine>(options);
    ASSERT_FALSE(engine_->Start());
    port_ = testing::FreePort();
    // No lab runner is given, which is why /api/run answers 503 in the bad-request test; the page
    // port comes from FreePort so a second server can be aimed at it.
    web_ = std::make_unique<web::WebServer>(*engine_, nullptr, web::WebOptions{"127.0.0.1", port_});
    ASSERT_FALSE(web_->Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", static_cast<int>(port_));
    client_->set_read_timeout(10, 0);
  }

  // The web server is built on *engine_, so it goes first; relay_, declared first, is destroyed
  // last, after both.
  void TearDown() override {
    web_.reset();
    engine_.reset();
  }

  // A party that dialled the engine and whose handshake reached the relay.
  Party Connect(const std::string& name) {
    Party party;
    party.socket = RawSocket::Dial(engine_->ListenPort());
    // The relay numbers accepted connections from 0 and each Connect makes one leg, so the nth
    // Connect's leg is connection n.
    party.relay = relay_.WaitConnection(connections_++, 5s);
    EXPECT_NE(party.relay, nullptr);
    party.socket->Send(Handshake(name));
    EXPECT_TRUE(party.relay && party.relay->WaitReceived(Handshake(name), 5s));
    // A line can reach the relay before its event is published: wait for the
    // event too, so that tests counting events start from a settled history.
    EXPECT_TRUE(engine_->WaitFor(
        [&](const Event& e) { return e.kind == EventKind::kLine && e.party == name; }, 5s));
    // -1 when the engine names no leg for the party.
    party.leg = engine_->LegByParty(name).value_or(-1);
    return party;
  }

  // The seq of the next line event that satisfies `match`.
  int64_t WaitLine(const std::function<bool(const Event&)>& match) {
    // Stays 0 if no matching line arrives within five seconds; callers check for a positive seq.
    int64_t seq = 0;
    engine_->WaitFor(
        [&](const Event& e) {
          if (e.kind != EventKind::kLine || !match(e)) return false;
          seq = e.seq;
          return true;
        },
        5s);
    return seq;
  }

  int64_t WaitHeld(const std::string& raw) {
    return WaitLine([&](const Event& e) { return e.fate == Fate::kHeld && e.raw == raw; });
  }

  httplib::Result Post(const std::string& path, const json& body,
                       const httplib::Headers& headers = {}) {
    return client_->Post(path.c_str(), headers, body.dump(), "application/json");
  }

  // Parses without exceptions: no answer gives null and a body that is not JSON gives a discarded
  // value, which the callers' checks then fail on.
  static json Body(const httplib::Result& res) {
    if (!res) return json();
    return json::parse(res->body, nullptr, false);
  }

  // Expects 200 {"ok": true}.
  void Ok(const httplib::Result& res) {
    // The ASSERT returns only from this helper; the test goes on.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Body(res).value("ok", false), true) << res->body;
  }

  FakeRelay relay_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<web::WebServer> web_;
  std::unique_ptr<httplib::Client> client_;
  int64_t port_ = 0;
  size_t connections_ = 0;
};

// Each decision on a held line, as the page sends it; a marker line sent
// afterwards shows that nothing else went out on the leg.
TEST_F(WebApiTest, DecisionsOnHeldLinesReachTheirSide) {
  // The extra spaces show whether a decision passes the party's bytes unchanged or re-marshals
  // them, as the record edit does into canonical4.
  const std::string oddSpacing =
      "{ \"id\" : 3, "
      "\"sender\":\"P\",\"receiver\":\"Bob\",\"content\":\"a,b\",\"type\":\"MESSAGE\"}\n";
  const std::string canonical4 = Line(4, "Trent", "Bob", "x<y");
  const struct {
    std::string op;
    json body;
    std::string toRelay;  // what the relay gets on the leg, after the handshake
    std::string toParty;  // what the party gets back
  } cases[] = {
      {"forward", json::object(), oddSpacing, ""},
      {"drop", json::object(), "", ""},
      {"edit",
       {{"record",
         {{"id", 4},
          {"sender", "Trent"},
          {"receiver", "Bob"},
          {"content", "x<y"},
          {"type", "MESSAGE"}}}},
       canonical4,
       ""},
      {"edit", {{"text", "not json at all"}}, "not json at all\n", ""},
      {"redirect", {{"dir", "to_party"}, {"party", "P"}}, "", oddSpacing},
      {"redirect", {{"dir", "to_party"}, {"party", "P"}, {"text", "changed"}}, "", "changed\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " " + c.body.dump());
    // Each case uses a fresh party, P1 to P6, on its own leg, so its relay end starts with only
    // its handshake.
    const std::string name = "P" + std::to_string(++n);
    json body = c.body;
    // A redirect's "party" must name this case's party rather than "P".
    if (body.contains("party")) body["party"] = name;
    Party party = Connect(name);
    // The filter holds only this party's MESSAGE lines, so the handshake, of type HANDSHAKE, still
    // reaches the relay.
    Ok(Post("/api/hold", {{"filter", {{"party", name}, {"type", "MESSAGE"}}}}));
    std::string line = oddSpacing;
    // Puts the name into the sender field, the first quoted "P" in the line; 3 is the length of
    // "P" with its quotes.
    line.replace(line.find("\"P\""), 3, "\"" + name + "\"");
    std::string toRelay = c.toRelay, toParty = c.toParty;
    if (toRelay == oddSpacing) toRelay = line;
    if (toParty == oddSpacing) toParty = line;
    party.socket->Send(line);
    const int64_t seq = WaitHeld(line);
    ASSERT_GT(seq, 0);
    Ok(Post("/api/lines/" + std::to_string(seq) + "/" + c.op, body));
    // With the hold off the marker goes straight through; since WaitReceived wants exact bytes,
    // anything else sent on the leg between handshake and marker fails the case.
    Ok(Post("/api/hold", {{"on", false}}));
    const std::string marker = Line(9, name, "Bob", "marker");
    party.socket->Send(marker);
    EXPECT_TRUE(party.relay->WaitReceived(Handshake(name) + toRelay + marker, 5s))
        << party.relay->Received();
    // The answer does not wait for the write toward the party: the test does.
    EXPECT_TRUE(party.socket->WaitReceived(toParty, 5s)) << party.socket->Received();
    // A decided line cannot be decided again.
    httplib::Result again = Post("/api/lines/" + std::to_string(seq) + "/forward", json::object());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409) << again->body;
  }
}

TEST_F(WebApiTest, InjectReplayReleaseAndHangUp) {
  Party alice = Connect("Alice");
  Party bob = Connect("Bob");
  const std::string first = Line(1, "Alice", "Bob", "Alice");
  alice.socket->Send(first);
  ASSERT_TRUE(alice.relay->WaitReceived(Handshake("Alice") + first, 5s));
  // The line event of first, which the replays below refer to.
  const int64_t firstSeq = WaitLine([&](const Event& e) { return e.raw == first; });

  // As the server toward Bob, and as Alice toward the server.
  Ok(Post(
      "/api/inject",
      {{"party", "Bob"},
       {"dir", "to_party"},
       {"record", {{"id", 2}, {"sender", "Trent"}, {"receiver", "Bob"}, {"type", "MESSAGE"}}}}));
  // The record gave no content, and the line arrives with an empty content field.
  EXPECT_TRUE(bob.socket->WaitReceived(Line(2, "Trent", "Bob", ""), 5s));
  // A leg is chosen by number here and by party name elsewhere; injected text gets a trailing
  // newline on the wire.
  Ok(Post("/api/inject", {{"leg", alice.leg}, {"dir", "to_server"}, {"text", "raw bytes"}}));
  EXPECT_TRUE(alice.relay->WaitReceived(Handshake("Alice") + first + "raw bytes\n", 5s));

  // A replay, unchanged and changed.
  Ok(Post("/api/lines/" + std::to_string(firstSeq) + "/replay",
          {{"leg", bob.leg}, {"dir", "to_server"}}));
  // The unchanged replay sent first's bytes on Bob's leg toward the server; this changed one sends
  // its text with a newline.
  Ok(Post("/api/lines/" + std::to_string(firstSeq) + "/replay",
          {{"party", "Bob"}, {"dir", "to_server"}, {"text", "again"}}));
  EXPECT_TRUE(bob.relay->WaitReceived(Handshake("Bob") + first + "again\n", 5s))
      << bob.relay->Received();

  // Hold two lines, release both in order.
  Ok(Post("/api/hold", {{"filter", {{"party", "Alice"}, {"dir", "to_server"}}}}));
  httplib::Result state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  // The state echoes the hold filter as posted.
  EXPECT_EQ(Body(state)["hold"], (json{{"party", "Alice"}, {"dir", "to_server"}}));
  const std::string a = Line(3, "Alice", "Bob", "a"), b = Line(4, "Alice", "Bob", "b");
  // Both lines go in one write; once b, the later one, is held, a is held too, as the count of two
  // checks.
  alice.socket->Send(a + b);
  ASSERT_GT(WaitHeld(b), 0);
  EXPECT_EQ(Body(client_->Get("/api/state"))["held"].size(), 2u);
  httplib::Result released = Post("/api/release", {{"filter", {{"party", "Alice"}}}});
  Ok(released);
  EXPECT_EQ(Body(released)["released"], 2);
  // Released lines reach the relay in the order they were held, after the earlier traffic.
  EXPECT_TRUE(alice.relay->WaitReceived(Handshake("Alice") + first + "raw bytes\n" + a + b, 5s));

  // Hanging up the party side closes Bob's end, so his RawSocket sees the stream end.
  Ok(Post("/api/legs/" + std::to_string(bob.leg) + "/hangup", {{"side", "party"}}));
  EXPECT_TRUE(bob.socket->WaitEnded(5s));
}

// A bad request says what is wrong and changes nothing.
TEST_F(WebApiTest, BadRequestsAreRefusedWithTheirReason) {
  Party alice = Connect("Alice");
  // A leg number past the int64 range is refused as 400 "no such leg", while leg 999 parses but
  // names no leg and gets 409.
  const struct {
    std::string method, path, body;
    int status;
    std::string error;  // a part of the answer's "error"
  } cases[] = {
      {"POST", "/api/inject", "{not json", 400, "not valid JSON"},
      {"POST", "/api/inject", "[1]", 400, "JSON object"},
      {"POST", "/api/inject", R"({"party":"Alice","text":"x"})", 400, "\"dir\" is missing"},
      {"POST", "/api/inject", R"({"party":"Alice","dir":"up","text":"x"})", 400, "\"dir\" must be"},
      {"POST", "/api/inject", R"({"party":"Nobody","dir":"to_server","text":"x"})", 400,
       "no leg named \"Nobody\""},
      {"POST", "/api/inject", R"({"leg":999,"dir":"to_server","text":"x"})", 409, "999"},
      {"POST", "/api/inject", R"({"party":"Alice","dir":"to_server"})", 400, "is missing"},
      {"POST", "/api/inject", R"({"party":"Alice","dir":"to_server","record":{"id":1.5}})", 400,
       "\"id\" must be an integer"},
      {"POST", "/api/inject", R"({"party":"Alice","dir":"to_server","record":{"colour":"red"}})",
       400, "unknown record field \"colour\""},
      {"POST", "/api/lines/123456/forward", "", 409, ""},
      {"POST", "/api/lines/123456/replay", R"({"party":"Alice","dir":"to_server"})", 409, ""},
      {"POST", "/api/hold", R"({"on":"yes"})", 400, "\"on\" must be true or false"},
      {"POST", "/api/hold", R"({"filter":{"colour":"red"}})", 400, "unknown filter field"},
      {"POST", "/api/hold", R"({"filter":{"id":"three"}})", 400, "\"id\" must be an integer"},
      {"POST", "/api/release", R"({"filter":7})", 400, "\"filter\" must be an object"},
      {"POST", "/api/legs/1/hangup", R"({"side":"both"})", 400, "\"side\" must be"},
      {"POST", "/api/legs/99999999999999999999/hangup", R"({"side":"party"})", 400, "no such leg"},
      {"POST", "/api/run", R"({"protocol":"authentication"})", 503, "runs no lab"},
      {"POST", "/api/crypto", R"({"op":"encrypt","text":"x","key":"short"})", 400, "key"},
      {"POST", "/api/crypto", R"({"op":"rot13","text":"x"})", 400, "unknown op \"rot13\""},
      {"POST", "/api/crypto", R"({"op":"base64_decode","text":"a$"})", 400,
       "illegal base64 data at input byte"},
      {"GET", "/api/history?after=x", "", 400, "non-negative event number"},
      {"GET", "/api/nothing-here", "", 404, "no such"},
      {"DELETE", "/api/history", "", 404, ""},
  };
  // Taken after Connect, so Alice's handshake events are already counted and only the requests
  // below could add more.
  const size_t eventsBefore = engine_->History().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    // Only requests with a body claim JSON.
    if (!c.body.empty()) req.set_header("Content-Type", "application/json");
    httplib::Result res = client_->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    const json body = Body(res);
    ASSERT_TRUE(body.is_object()) << res->body;
    ASSERT_TRUE(body.contains("error")) << res->body;
    // An empty expected part matches any error, since find of an empty string gives 0.
    EXPECT_NE(body["error"].get<std::string>().find(c.error), std::string::npos) << res->body;
  }
  EXPECT_EQ(engine_->History().size(), eventsBefore);
  EXPECT_FALSE(engine_->HoldFilter());
  // Alice's relay end saw nothing after her handshake, so no refused inject went out.
  EXPECT_EQ(alice.relay->Received(), Handshake("Alice"));
}

// Another web site can neither reach the API through a rebound name nor
// change anything from a page of its own.
TEST_F(WebApiTest, ForeignHostOrOriginIsRefusedAndChangesNothing) {
  Party alice = Connect("Alice");
  const std::string port = std::to_string(port_);
  const std::string inject = R"({"party":"Alice","dir":"to_server","text":"forged"})";
  // Refused: a Host with another name or the right name on another port, and an Origin that is
  // foreign, on another port, "null", https on the page's port, or a subdomain of localhost; each
  // case sets exactly one header, shown in the trace.
  const struct {
    std::string method, path, body;
    httplib::Headers headers;
  } refused[] = {
      {"GET", "/api/state", "", {{"Host", "attacker.example:" + port}}},
      {"GET", "/", "", {{"Host", "attacker.example"}}},
      {"GET", "/api/history", "", {{"Host", "127.0.0.1:1"}}},
      {"POST", "/api/inject", inject, {{"Host", "rebound.example:" + port}}},
      {"POST", "/api/inject", inject, {{"Origin", "http://attacker.example"}}},
      {"POST", "/api/inject", inject, {{"Origin", "http://localhost:1"}}},
      {"POST", "/api/inject", inject, {{"Origin", "null"}}},
      {"POST", "/api/hold", R"({"filter":{}})", {{"Origin", "https://127.0.0.1:" + port}}},
      {"POST", "/api/lines/1/drop", "", {{"Origin", "http://evil.localhost:" + port}}},
  };
  const size_t eventsBefore = engine_->History().size();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.headers.begin()->second);
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    req.headers = c.headers;
    httplib::Result res = client_->send(req);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << res->body;
    EXPECT_NE(Body(res).value("error", "").find("refused"), std::string::npos) << res->body;
  }
  EXPECT_EQ(engine_->History().size(), eventsBefore);
  EXPECT_FALSE(engine_->HoldFilter());
  EXPECT_EQ(alice.relay->Received(), Handshake("Alice"));

  // The page's own names pass.
  for (const std::string& origin : {"http://127.0.0.1:" + port, "http://localhost:" + port}) {
    // Both loopback names with the page's port pass; each inject adds one "forged\n" on Alice's
    // leg.
    Ok(Post("/api/inject", json::parse(inject),
            {{"Origin", origin}, {"Host", "localhost:" + port}}));
  }
  EXPECT_TRUE(alice.relay->WaitReceived(Handshake("Alice") + "forged\nforged\n", 5s));
}

TEST_F(WebApiTest, EventStreamCatchesUpFromAnEventNumber) {
  Party alice = Connect("Alice");
  alice.socket->Send(Line(1, "Alice", "Bob", "one"));
  const int64_t last =
      WaitLine([](const Event& e) { return e.raw.find("one") != std::string::npos; });
  // The connect and one line give more than three events, so catching up after 2 yields seqs 3 to
  // last.
  ASSERT_GT(last, 3);
  auto eventsUpTo = [](int64_t seq) {
    return [seq](const std::vector<StreamItem>& items) {
      return !items.empty() && items.back().id >= seq;
    };
  };

  // From the start: every event in order, chart rows ahead of the line they draw.
  std::vector<StreamItem> all = ReadStream(port_, {}, "/api/events?after=0", eventsUpTo(last));
  std::vector<int64_t> ids;
  bool chartBeforeLine = false;
  for (size_t i = 0; i < all.size(); ++i) {
    // A chart item has no id of its own: it must be followed by the line event it draws, and its
    // first row's svg is a group whose id starts with "row-".
    if (all[i].event == "chart") {
      ASSERT_LT(i + 1, all.size());
      EXPECT_EQ(all[i + 1].data["kind"], "line");
      const std::string svg = all[i].data["rows"][0]["svg"];
      EXPECT_EQ(svg.rfind("<g id=\"row-", 0), 0u) << svg;
      chartBeforeLine = true;
      continue;
    }
    EXPECT_EQ(all[i].data["seq"], all[i].id);
    ids.push_back(all[i].id);
  }
  EXPECT_TRUE(chartBeforeLine);
  // With chart items set aside, the ids run from 1 to last with no gap or repeat.
  ASSERT_EQ(ids.size(), static_cast<size_t>(last));
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], static_cast<int64_t>(i + 1));

  // A browser's reconnect, and a script's.
  for (const auto& [headers, path] : std::vector<std::pair<httplib::Headers, std::string>>{
           {{{"Last-Event-ID", "2"}}, "/api/events"}, {{}, "/api/events?after=2"}}) {
    // A browser resumes with Last-Event-ID and a script with the after query; both must start at
    // 3. Chart items, which carry an event name, are left out.
    std::vector<StreamItem> rest = ReadStream(port_, headers, path, eventsUpTo(last));
    std::vector<int64_t> restIds;
    for (const StreamItem& item : rest) {
      if (item.event.empty()) restIds.push_back(item.id);
    }
    ASSERT_FALSE(restIds.empty());
    EXPECT_EQ(restIds.front(), 3);
    EXPECT_EQ(restIds.back(), last);
  }

  // Events published while a stream is open arrive on it.
  std::thread later([&] { alice.socket->Send(Line(2, "Alice", "Bob", "two")); });
  // The line may go out before or after the stream opens; after=last makes the stream send
  // anything newer, so it arrives either way.
  std::vector<StreamItem> live =
      ReadStream(port_, {}, "/api/events?after=" + std::to_string(last),
                 [](const std::vector<StreamItem>& items) {
                   for (const StreamItem& item : items) {
                     if (item.data.value("raw", "").find("two") != std::string::npos) return true;
                   }
                   return false;
                 });
  later.join();
  ASSERT_FALSE(live.empty());
  EXPECT_GT(live.back().id, last);
}

// A browser that stops reading its stream must not hold the lines up.
TEST_F(WebApiTest, AStalledStreamDoesNotDelayTheLines) {
  // This client asks for the event stream and never reads it, so the server's writes to it back up
  // once the socket buffers fill.
  std::unique_ptr<RawSocket> stalled = RawSocket::Dial(port_, /*read=*/false);
  stalled->Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                "\r\n\r\n");
  Party alice = Connect("Alice");
  const std::string bulk(60000, 'x');
  std::string expected = Handshake("Alice");
  for (int i = 0; i < 200; ++i) {  // 12 MB of events: far more than socket buffers hold
    const std::string line = Line(i, "Alice", "Bob", bulk);
    alice.socket->Send(line);
    expected += line;
  }
  // The wait ends once the relay has as many bytes as were sent, within 20 seconds; the size must
  // then match exactly.
  EXPECT_TRUE(alice.relay->WaitFor(
      [&](const std::string& received, bool) { return received.size() >= expected.size(); }, 20s));
  EXPECT_EQ(alice.relay->Received().size(), expected.size());
  // Other readers are served meanwhile.
  httplib::Result state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

TEST_F(WebApiTest, ScratchpadComputesWithTheLabsCryptography) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  // The expected results come from the lab's own util::Encrypt; the mac case expects the first 16
  // characters of the cipher.
  const std::string cipher = util::Encrypt("Alice,1797362501", key).value();
  const struct {
    json request;
    std::string result;
  } cases[] = {
      {{{"op", "encrypt"}, {"text", "Alice,1797362501"}, {"key", key}}, cipher},
      {{{"op", "decrypt"}, {"text", cipher}, {"key", key}}, "Alice,1797362501"},
      {{{"op", "mac"}, {"text", "Alice,1797362501"}, {"key", key}}, cipher.substr(0, 16)},
      {{{"op", "base64_encode"}, {"text", "hi"}}, "aGk="},
      {{{"op", "base64_decode"}, {"text", "aGk="}}, "hi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.dump());
    httplib::Result res = Post("/api/crypto", c.request);
    Ok(res);
    const json body = Body(res);
    EXPECT_EQ(body["result"], c.result);
    // length is the result's size in bytes.
    EXPECT_EQ(body["length"], c.result.size());
  }
  // Bytes that are not text come as hex too.
  const json raw = Body(Post("/api/crypto", {{"op", "base64_decode"}, {"text", "/wA="}}));
  // This result is not valid UTF-8, so the answer carries its hex form and utf8 false.
  EXPECT_EQ(raw["hex"], "ff 00");
  EXPECT_EQ(raw["utf8"], false);
}

TEST_F(WebApiTest, DownloadsAndThePage) {
  Party alice = Connect("Alice");
  alice.socket->Send(Line(1, "Alice", "Bob", "<&>"));
  const int64_t last =
      WaitLine([](const Event& e) { return e.raw.find("\\u003c") != std::string::npos; });
  // The page's hub renders on its own thread: its stream shows when it has the line.
  ReadStream(port_, {}, "/api/events", [last](const std::vector<StreamItem>& items) {
    return !items.empty() && items.back().id >= last;
  });

  httplib::Result transcript = client_->Get("/api/transcript");
  ASSERT_TRUE(transcript);
  std::istringstream lines(transcript->body);
  int64_t count = 0;
  // The transcript holds one JSON event per line, seqs from 1 to last in order.
  for (std::string line; std::getline(lines, line);) {
    Result<Event> event = EventFromJson(json::parse(line));
    ASSERT_TRUE(event.ok()) << line;
    EXPECT_EQ(event.value().seq, ++count);
  }
  EXPECT_EQ(count, last);

  httplib::Result svg = client_->Get("/api/chart.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
  // The SVG shows the content's <, & and > as entities.
  EXPECT_NE(svg->body.find("&lt;&amp;&gt;"), std::string::npos);

  for (const char* path : {"/", "/app.js", "/app.css"}) {
    httplib::Result page = client_->Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 200) << path;
    EXPECT_FALSE(page->body.empty()) << path;
  }
}

// A second workbench on the same page port must not share it: pages would
// land on either one at random.
TEST_F(WebApiTest, APortInUseIsRefused) {
  // A second server on the same port: its Start must fail with this message, and the first must
  // still answer.
  web::WebServer second(*engine_, nullptr, web::WebOptions{"127.0.0.1", port_});
  const Error err = second.Start();
  EXPECT_EQ(err.Message(), "web page on 127.0.0.1:" + std::to_string(port_) +
                               ": cannot listen (is the port in use?)");
  httplib::Result state = client_->Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
}

// Run control drives the real lab through the lab runner.
TEST(WebRunControlTest, StartsAndStopsTheLab) {
  EngineOptions options;
  options.listenPort = 0;
  options.serverPort = testing::FreePort();
  Engine engine(options);
  ASSERT_FALSE(engine.Start());
  // The runner gets the lab program, the server port the engine dials, and the engine's listen
  // port.
  LabRunner runner(engine, {PROTOLAB_BINARY, options.serverPort, engine.ListenPort(), {}});
  const int64_t port = testing::FreePort();
  web::WebServer web(engine, &runner, web::WebOptions{"127.0.0.1", port});
  ASSERT_FALSE(web.Start());
  httplib::Client client("127.0.0.1", static_cast<int>(port));
  client.set_read_timeout(15, 0);
  auto post = [&](const char* path, const std::string& body) {
    httplib::Result res = client.Post(path, body, "application/json");
    EXPECT_TRUE(res);
    return res ? std::make_pair(res->status, json::parse(res->body, nullptr, false))
               : std::make_pair(0, json());
  };
  // The "run" object of /api/state.
  auto run = [&] { return json::parse(client.Get("/api/state")->body)["run"]; };

  // An unknown protocol is a bad request and a restart before any run is a conflict; neither
  // leaves the idle state.
  EXPECT_EQ(post("/api/run", R"({"protocol":"nope"})").first, 400);
  EXPECT_EQ(post("/api/run/restart", "").first, 409);
  EXPECT_EQ(run()["state"], "idle");

  EXPECT_EQ(post("/api/run", R"({"protocol":"reflection"})").first, 200);
  // The lab has started once its "Initializing reflection protocol" line arrives as a lab event.
  EXPECT_TRUE(engine.WaitFor(
      [](const Event& e) {
        return e.kind == EventKind::kLab &&
               e.detail.find("Initializing reflection protocol") != std::string::npos;
      },
      10s));
  EXPECT_EQ(run()["state"], "running");
  EXPECT_EQ(run()["protocol"], "reflection");
  const pid_t pid = run()["pid"].get<pid_t>();
  ASSERT_GT(pid, 0);

  EXPECT_EQ(post("/api/run/stop", "").first, 200);
  EXPECT_EQ(run()["state"], "stopped");
  EXPECT_EQ(run()["pid"], 0);
  // kill with signal 0 fails for a process that no longer exists; an unreaped zombie would still
  // pass, so failure shows the stop also reaped it.
  EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
}

}  // namespace
}  // namespace protolab::workbench
