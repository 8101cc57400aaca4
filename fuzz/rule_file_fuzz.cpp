// The rule-file reader: any bytes are read or refused, never a crash. A
// refusal is one "FILE:LINE:COLUMN: reason" pointing into the text; a file
// that reads decides lines, its content patterns matched against the file's
// own text and a fixed content, in time linear in the content.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "network/message.h"
#include "workbench/engine/engine.h"
#include "workbench/rules/rule_set.h"

namespace {

using protolab::Result;
using protolab::network::Message;
using protolab::workbench::Direction;
using protolab::workbench::Engine;
using protolab::workbench::EngineOptions;
using protolab::workbench::Event;
using protolab::workbench::Verdict;
using protolab::workbench::rules::RuleSet;

const std::string kName = "rules.json";

// Reads a positive decimal number at `pos`, moving past it.
bool ReadNumber(const std::string& text, size_t& pos, size_t& out) {
  const size_t start = pos;
  out = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 12) {
    out = out * 10 + static_cast<size_t>(text[pos] - '0');
    ++pos;
  }
  return pos > start && out > 0;
}

// "rules.json:LINE:COLUMN: reason", the position inside `text` (or just past
// its end).
void CheckRefusal(const std::string& message, const std::string& text) {
  FUZZ_REQUIRE(message.rfind(kName + ":", 0) == 0);
  size_t pos = kName.size() + 1;
  size_t line = 0, column = 0;
  FUZZ_REQUIRE(ReadNumber(message, pos, line));
  FUZZ_REQUIRE(pos < message.size() && message[pos] == ':');
  ++pos;
  FUZZ_REQUIRE(ReadNumber(message, pos, column));
  FUZZ_REQUIRE(message.compare(pos, 2, ": ") == 0);
  FUZZ_REQUIRE(message.size() > pos + 2);  // a reason

  std::vector<size_t> lineLengths = {0};
  for (char c : text) {
    if (c == '\n') {
      lineLengths.push_back(0);
    } else {
      ++lineLengths.back();
    }
  }
  FUZZ_REQUIRE(line <= lineLengths.size());
  FUZZ_REQUIRE(column <= lineLengths[line - 1] + 1);
}

Event LineEvent(const std::string& party, Direction direction, const Message& record) {
  Event event;
  event.leg = 1;
  event.party = party;
  event.direction = direction;
  event.raw = record.Marshal().value();
  event.record = record;
  return event;
}

// A rewritten line is one line of the codec's.
void CheckVerdict(const Verdict& verdict) {
  if (verdict.rule.empty()) {
    FUZZ_REQUIRE(verdict.action == Verdict::Action::kForward);
    FUZZ_REQUIRE(verdict.before.empty() && verdict.after.empty());
    return;
  }
  if (verdict.action == Verdict::Action::kReplace) {
    FUZZ_REQUIRE(!verdict.text.empty() && verdict.text.back() == '\n');
    FUZZ_REQUIRE(std::count(verdict.text.begin(), verdict.text.end(), '\n') == 1);
    FUZZ_REQUIRE(protolab::network::ParseMessage(verdict.text).ok());
  }
  FUZZ_REQUIRE(verdict.delay.count() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never started: rules only look legs up by name.
  static Engine* engine = new Engine(EngineOptions{});
  const std::string text(reinterpret_cast<const char*>(data), size);
  Result<std::shared_ptr<RuleSet>> rules = RuleSet::Parse(kName, text);
  if (!rules.ok()) {
    CheckRefusal(rules.error().Message(), text);
    return 0;
  }
  FUZZ_REQUIRE(rules.value() != nullptr);

  Message own;  // the file's own text as content: its patterns' captures can match
  own.ID = 3;
  own.Sender = "Alice";
  own.Receiver = "Bob";
  own.Content = text;
  own.Type = protolab::network::kMessage;
  Message nonce = own;
  nonce.ID = 1;
  nonce.Content = std::string(2048, 'a') + "=,Bob,c2VjcmV0" + std::string(2048, '\xff');
  Message handshake;
  handshake.Sender = "Bob";
  handshake.Type = protolab::network::kHandshake;
  const Event lines[] = {
      LineEvent("Bob", Direction::kToServer, handshake),
      LineEvent("Alice", Direction::kToServer, own),
      LineEvent("Alice", Direction::kToParty, nonce),
  };
  // Twice, so that count limits run out.
  for (int round = 0; round < 2; ++round) {
    for (const Event& line : lines) CheckVerdict(rules.value()->Decide(line, *engine));
  }
  Event unparsed;  // a line the codec could not read
  unparsed.party = "Bob";
  unparsed.raw = text;
  unparsed.parseError = "not a line";
  CheckVerdict(rules.value()->Decide(unparsed, *engine));
  return 0;
}
