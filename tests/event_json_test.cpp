// The one JSON form of an event: what the transcript, the history and the
// event stream carry, and that it reads back to the same event.
#include "workbench/engine/event_json.h"

#include <gtest/gtest.h>

namespace protolab::workbench {
namespace {

// Builds a line event with fixed fields. If raw parses as a message it fills record, otherwise it
// fills parseError, so tests get both shapes from the raw text alone.
Event Line(std::string raw) {
  Event e;
  e.seq = 7;
  e.time = 1.5;
  e.leg = 2;
  e.party = "Alice";
  e.raw = std::move(raw);
  Result<network::Message> record = network::ParseMessage(e.raw);
  if (record.ok()) {
    e.record = record.value();
  } else {
    e.parseError = record.error().Message();
  }
  return e;
}

TEST(EventJsonTest, LinesKeepTheirExactBytes) {
  // The 0xff byte is not valid UTF-8, so the JSON text cannot hold the raw bytes as they are.
  Event invalid = Line("{\"id\":1,\"content\":\"\xff\"}\n");
  invalid.fate = Fate::kEdited;
  invalid.text = "x\xc3\n";
  const nlohmann::json j = EventToJson(invalid);
  // In the readable form the bad byte becomes the Unicode replacement character, while raw_base64
  // below keeps the exact bytes.
  EXPECT_EQ(j["raw"], "{\"id\":1,\"content\":\"\xEF\xBF\xBD\"}\n");
  EXPECT_TRUE(j.contains("raw_base64"));
  EXPECT_TRUE(j.contains("text_base64"));
  EXPECT_EQ(j["record"]["content"], "\xEF\xBF\xBD");
  EXPECT_EQ(j["fate"], "edited");
  // No direction was set on this event, and dir still comes out as to_server.
  EXPECT_EQ(j["dir"], "to_server");
  // dump would throw on invalid UTF-8, so this checks that no raw byte reached the JSON
  // unreplaced.
  EXPECT_NO_THROW((void)j.dump());

  // Valid UTF-8 that is not a message needs no base64 copy, but it carries the parse error.
  Event valid = Line("not json");
  EXPECT_FALSE(EventToJson(valid).contains("raw_base64"));
  EXPECT_TRUE(EventToJson(valid).contains("parse_error"));
}

TEST(EventJsonTest, EveryKindReadsBack) {
  std::vector<Event> events;
  Event redirected = Line("{\"id\":3,\"sender\":\"Bob\",\"type\":\"MESSAGE\"}\n");
  redirected.fate = Fate::kRedirected;
  redirected.to = Endpoint{3, Direction::kToParty};
  redirected.rule = "r1";
  redirected.error = "";
  events.push_back(redirected);
  Event replayed = Line("\xfe tail");
  replayed.fate = Fate::kReplayed;
  replayed.from = 4;
  replayed.text = "\xfe tail\n";
  events.push_back(replayed);
  Event decision;
  decision.kind = EventKind::kDecision;
  decision.leg = 1;
  decision.direction = Direction::kToParty;
  decision.from = 9;
  decision.fate = Fate::kDropped;
  events.push_back(decision);
  Event leg;
  leg.kind = EventKind::kLeg;
  leg.leg = 4;
  leg.party = "Trent";
  leg.legState = "party-closed";
  leg.detail = "read: reset";
  events.push_back(leg);
  Event lab;
  lab.kind = EventKind::kLab;
  lab.stream = "stderr";
  lab.source = "client";
  lab.client = "BOB";
  lab.detail = "[CLIENT BOB] 2024/01/01 00:00:00 hi";
  lab.outcome = true;
  lab.flag = true;
  events.push_back(lab);
  Event run;
  run.kind = EventKind::kRun;
  run.runState = "exited";
  run.detail = "sla";
  run.pid = 1234;
  run.exitStatus = 1;
  events.push_back(run);

  for (const Event& e : events) {
    // Goes through dump and parse so the text form is tested, not only the in-memory json value.
    Result<Event> back = EventFromJson(nlohmann::json::parse(EventToJson(e).dump()));
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(EventToJson(back.value()), EventToJson(e));
    // Compared byte for byte, since raw and text hold bytes that the readable JSON fields replace.
    EXPECT_EQ(back.value().raw, e.raw);
    EXPECT_EQ(back.value().text, e.text);
  }
  // Only seq is given; without t and kind the JSON must be refused.
  EXPECT_FALSE(EventFromJson(nlohmann::json{{"seq", 1}}).ok());
  // An unknown kind name is an error, not a default kind.
  EXPECT_FALSE(EventFromJson(nlohmann::json{{"seq", 1}, {"t", 0}, {"kind", "nope"}}).ok());
}

}  // namespace
}  // namespace protolab::workbench
