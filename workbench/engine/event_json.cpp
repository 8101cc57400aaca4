/*
 * Converts engine events to and from their single JSON object form, and maps kinds, fates and
 * directions to and from their names. EventToJson writes the common fields and then the fields of
 * the event's kind; EventFromJson reads the same fields back and resolves names through the same
 * tables, so each enum's order must match its array. Byte fields that may not be valid UTF-8 are
 * written twice: as readable text, and as an exact base64 copy that reading prefers. A missing
 * required field or a wrong type throws inside the json library, and EventFromJson turns that into
 * an Error.
 */
#include "workbench/engine/event_json.h"

#include "base/utf8.h"
#include "util/base64.h"

namespace protolab::workbench {
namespace {

using nlohmann::json;

// The position in this array is the EventKind value: KindName indexes it by the enum, and
// EventFromJson turns a name back into the enum by its position, so the order must match
// EventKind.
constexpr const char* kKinds[] = {"line", "decision", "leg", "lab", "run"};
// The index is the Fate value for both FateName and FateFromName, so the order must match the Fate
// enum.
constexpr const char* kFates[] = {"forwarded", "dropped",  "edited",  "redirected",
                                  "held",      "injected", "replayed"};

// A text that may hold any bytes: as UTF-8, plus the exact bytes in base64
// under `key`_base64 when they are not valid UTF-8.
void PutBytes(json& j, const std::string& key, const std::string& bytes) {
  // The readable form is always written. For example, the bytes "a\xff" go out as text with the
  // bad byte replaced, plus "raw_base64" holding both original bytes.
  j[key] = utf8::ReplaceInvalid(bytes);
  if (!utf8::IsValid(bytes)) j[key + "_base64"] = util::Base64Encode(bytes);
}

Result<std::string> GetBytes(const json& j, const std::string& key) {
  // The base64 copy wins because the text form has lost the invalid bytes. A decoding failure is
  // returned wrapped with the field's name.
  if (j.contains(key + "_base64")) {
    Result<std::string> decoded = util::Base64Decode(j.at(key + "_base64").get<std::string>());
    if (!decoded.ok()) return decoded.error().Wrap(key + "_base64");
    return decoded;
  }
  // An absent key reads as empty bytes rather than an error.
  return j.value(key, std::string());
}

json EndpointJson(const Endpoint& at) {
  // The same shape that EventFromJson reads back for "to".
  return {{"leg", at.leg}, {"dir", DirectionName(at.direction)}};
}

}  // namespace

std::string DirectionName(Direction direction) {
  return direction == Direction::kToServer ? "to_server" : "to_party";
}

// The enum value is used directly as the array index.
std::string FateName(Fate fate) { return kFates[static_cast<int>(fate)]; }

std::string KindName(EventKind kind) { return kKinds[static_cast<int>(kind)]; }

std::optional<Direction> DirectionFromName(const std::string& name) {
  if (name == "to_server") return Direction::kToServer;
  if (name == "to_party") return Direction::kToParty;
  return std::nullopt;
}

std::optional<Fate> FateFromName(const std::string& name) {
  // A linear search in which index i is the Fate value, matching FateName's lookup.
  for (size_t i = 0; i < std::size(kFates); ++i) {
    if (name == kFates[i]) return static_cast<Fate>(i);
  }
  return std::nullopt;
}

json RecordToJson(const network::Message& record) {
  return {{"id", record.ID},
          {"sender", record.Sender},
          {"receiver", record.Receiver},
          {"content", record.Content},
          {"type", record.Type}};
}

std::string DumpJson(const json& value) {
  // An indent of -1 gives compact output, and ensure_ascii false keeps non-ASCII text as UTF-8.
  // The replace handler substitutes invalid UTF-8 instead of throwing during dump.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json EventToJson(const Event& e) {
  // Every kind carries seq, t and kind; the switch adds the fields of each kind.
  json j = {{"seq", e.seq}, {"t", e.time}, {"kind", KindName(e.kind)}};
  switch (e.kind) {
    case EventKind::kLine:
    case EventKind::kDecision:
      j["leg"] = e.leg;
      j["party"] = utf8::ReplaceInvalid(e.party);
      j["dir"] = DirectionName(e.direction);
      // Only line events carry the raw bytes and the parse result. Decision events share
      // everything else.
      if (e.kind == EventKind::kLine) {
        PutBytes(j, "raw", e.raw);
        // An event has either "record" or "parse_error", never both; the reader chooses between
        // them by whether "record" is present.
        if (e.record) {
          j["record"] = RecordToJson(*e.record);
        } else {
          j["parse_error"] = utf8::ReplaceInvalid(e.parseError);
        }
      }
      j["fate"] = FateName(e.fate);
      if (e.text) PutBytes(j, "text", *e.text);
      if (e.to) j["to"] = EndpointJson(*e.to);
      // A from of 0 is omitted, and the reader defaults a missing "from" back to 0, so the value
      // survives a round trip.
      if (e.from != 0) j["from"] = e.from;
      if (!e.rule.empty()) j["rule"] = utf8::ReplaceInvalid(e.rule);
      if (!e.error.empty()) j["error"] = utf8::ReplaceInvalid(e.error);
      break;
    case EventKind::kLeg:
      j["leg"] = e.leg;
      j["party"] = utf8::ReplaceInvalid(e.party);
      j["state"] = e.legState;
      if (!e.detail.empty()) j["detail"] = utf8::ReplaceInvalid(e.detail);
      break;
    case EventKind::kLab:
      j["stream"] = e.stream;
      j["source"] = e.source;
      if (!e.client.empty()) j["client"] = utf8::ReplaceInvalid(e.client);
      // Lab text and run protocol are both kept in the detail field and written under their own
      // keys.
      j["text"] = utf8::ReplaceInvalid(e.detail);
      j["outcome"] = e.outcome;
      j["flag"] = e.flag;
      break;
    case EventKind::kRun:
      j["state"] = e.runState;
      j["protocol"] = utf8::ReplaceInvalid(e.detail);
      if (e.pid != 0) j["pid"] = e.pid;
      if (e.exitStatus) j["status"] = *e.exitStatus;
      if (e.signal) j["signal"] = *e.signal;
      break;
  }
  return j;
}

Result<Event> EventFromJson(const json& j) {
  try {
    Event e;
    // at() throws when a key is missing and get() throws on a wrong type; both land in the catch
    // at the end.
    e.seq = j.at("seq").get<int64_t>();
    e.time = j.at("t").get<double>();
    const std::string kind = j.at("kind").get<std::string>();
    size_t k = 0;
    while (k < std::size(kKinds) && kind != kKinds[k]) ++k;
    if (k == std::size(kKinds)) return Error::New("unknown kind " + kind);
    e.kind = static_cast<EventKind>(k);
    switch (e.kind) {
      case EventKind::kLine:
      case EventKind::kDecision: {
        e.leg = j.at("leg").get<int64_t>();
        e.party = j.value("party", std::string());
        std::optional<Direction> dir = DirectionFromName(j.at("dir").get<std::string>());
        if (!dir) return Error::New("unknown dir");
        e.direction = *dir;
        if (e.kind == EventKind::kLine) {
          Result<std::string> raw = GetBytes(j, "raw");
          if (!raw.ok()) return raw.error();
          e.raw = raw.value();
          if (j.contains("record")) {
            const json& r = j.at("record");
            // The record's id is required; every other record field defaults to an empty string.
            e.record = network::Message{r.at("id").get<int64_t>(), r.value("sender", ""),
                                        r.value("receiver", ""), r.value("content", ""),
                                        r.value("type", "")};
          } else {
            e.parseError = j.value("parse_error", std::string());
          }
        }
        std::optional<Fate> fate = FateFromName(j.at("fate").get<std::string>());
        if (!fate) return Error::New("unknown fate");
        e.fate = *fate;
        if (j.contains("text")) {
          Result<std::string> text = GetBytes(j, "text");
          if (!text.ok()) return text.error();
          e.text = text.value();
        }
        if (j.contains("to")) {
          // A "to" object needs both "dir" and "leg"; if either is missing, at() throws.
          std::optional<Direction> to = DirectionFromName(j.at("to").at("dir").get<std::string>());
          if (!to) return Error::New("unknown to.dir");
          e.to = Endpoint{j.at("to").at("leg").get<int64_t>(), *to};
        }
        // These defaults are exactly the values the writer omits, so an event without them reads
        // back unchanged.
        e.from = j.value("from", int64_t{0});
        e.rule = j.value("rule", std::string());
        e.error = j.value("error", std::string());
        break;
      }
      case EventKind::kLeg:
        e.leg = j.at("leg").get<int64_t>();
        e.party = j.value("party", std::string());
        e.legState = j.at("state").get<std::string>();
        e.detail = j.value("detail", std::string());
        break;
      case EventKind::kLab:
        e.stream = j.at("stream").get<std::string>();
        e.source = j.at("source").get<std::string>();
        e.client = j.value("client", std::string());
        e.detail = j.at("text").get<std::string>();
        e.outcome = j.value("outcome", false);
        e.flag = j.value("flag", false);
        break;
      case EventKind::kRun:
        e.runState = j.at("state").get<std::string>();
        e.detail = j.value("protocol", std::string());
        e.pid = j.value("pid", int64_t{0});
        if (j.contains("status")) e.exitStatus = j.at("status").get<int>();
        if (j.contains("signal")) e.signal = j.at("signal").get<int>();
        break;
    }
    return e;
  } catch (const json::exception& err) {
    return Error::New(err.what());
  }
}

}  // namespace protolab::workbench
