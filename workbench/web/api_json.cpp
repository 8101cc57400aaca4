/*
 * Turns the web API's request bodies into engine values. Each reader returns either the value or
 * an Error whose text explains the problem to the client. ParseBody runs first and yields the
 * object that the other readers search by key. ReadEndpoint, ReadHold and ReadLine hand their
 * nested parts to ReadDirection, ReadFilter and ReadRecord, and the crypto pad reuses ReadString.
 * FilterToJson goes the other way and writes only the fields a Filter sets, so a filter read and
 * written back drops keys that were null or empty.
 */
#include "workbench/web/api_json.h"

#include "base/decimal.h"
#include "workbench/engine/event_json.h"

namespace protolab::workbench::web {
namespace {

// An integer, given as a number or as its decimal text.
std::optional<int64_t> ReadInteger(const nlohmann::json& value) {
  // Both forms are accepted: 42 and "42" give the same value, while a float, boolean or array
  // gives nothing.
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) return ParseDecimal(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

Result<nlohmann::json> ParseBody(const std::string& body) {
  // A body of only whitespace, or an empty one, counts as {}, so operations whose fields are all
  // optional can be posted with no body.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  // With exceptions off, malformed text yields a discarded value instead of throwing, and the next
  // line checks for it.
  nlohmann::json json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return Error::New("the body is not valid JSON");
  if (!json.is_object()) return Error::New("the body must be a JSON object");
  return json;
}

Result<Direction> ReadDirection(const nlohmann::json& value) {
  if (value.is_string()) {
    if (std::optional<Direction> direction = DirectionFromName(value.get<std::string>())) {
      return *direction;
    }
  }
  return Error::New("\"dir\" must be \"to_server\" or \"to_party\"");
}

Result<Endpoint> ReadEndpoint(const nlohmann::json& body, const Engine& engine) {
  Endpoint at;
  auto dir = body.find("dir");
  if (dir == body.end()) return Error::New("\"dir\" is missing");
  Result<Direction> direction = ReadDirection(*dir);
  if (!direction.ok()) return direction.error();
  at.direction = direction.value();
  auto leg = body.find("leg");
  auto party = body.find("party");
  // "leg" wins when both are given; a null "leg" counts as absent and falls through to "party".
  if (leg != body.end() && !leg->is_null()) {
    if (!leg->is_number_integer()) return Error::New("\"leg\" must be an integer");
    at.leg = leg->get<int64_t>();
  } else if (party != body.end() && party->is_string()) {
    // The name is resolved through the engine here, so an unknown party is reported by its name.
    std::optional<int64_t> found = engine.LegByParty(party->get<std::string>());
    if (!found) return Error::New("no leg named \"" + party->get<std::string>() + "\"");
    at.leg = *found;
  } else {
    return Error::New("\"leg\" (a number) or \"party\" (a name) is missing");
  }
  return at;
}

Result<Filter> ReadFilter(const nlohmann::json& json) {
  Filter filter;
  if (json.is_null()) return filter;
  if (!json.is_object()) return Error::New("\"filter\" must be an object");
  for (const auto& [key, value] : json.items()) {
    // Null and the empty string mean any, so {"party": ""} leaves party unset instead of matching
    // only empty names.
    if (value.is_null() || value == "") continue;
    if (key == "party" || key == "type") {
      if (!value.is_string()) return Error::New("\"" + key + "\" must be a string");
      (key == "party" ? filter.party : filter.type) = value.get<std::string>();
    } else if (key == "dir") {
      Result<Direction> direction = ReadDirection(value);
      if (!direction.ok()) return direction.error();
      filter.direction = direction.value();
    } else if (key == "id") {
      // Accepts 7 or "7", as ReadInteger does.
      filter.id = ReadInteger(value);
      if (!filter.id) return Error::New("\"id\" must be an integer");
    } else {
      // Unknown keys are rejected rather than ignored, so a misspelled field cannot quietly widen
      // the filter.
      return Error::New("unknown filter field \"" + key + "\" (party, dir, id, type)");
    }
  }
  return filter;
}

nlohmann::json FilterToJson(const Filter& filter) {
  nlohmann::json json = nlohmann::json::object();
  if (filter.party) json["party"] = *filter.party;
  if (filter.direction) json["dir"] = DirectionName(*filter.direction);
  if (filter.id) json["id"] = *filter.id;
  if (filter.type) json["type"] = *filter.type;
  return json;
}

Result<network::Message> ReadRecord(const nlohmann::json& json) {
  if (!json.is_object()) return Error::New("\"record\" must be an object");
  network::Message record;
  for (const auto& [key, value] : json.items()) {
    if (key == "id") {
      const std::optional<int64_t> id = ReadInteger(value);
      if (!id) return Error::New("record \"id\" must be an integer");
      record.ID = *id;
      continue;
    }
    // Maps each text key to the record member it fills; nullptr marks an unknown key.
    std::string* field = key == "sender"     ? &record.Sender
                         : key == "receiver" ? &record.Receiver
                         : key == "content"  ? &record.Content
                         : key == "type"     ? &record.Type
                                             : nullptr;
    // The key is checked before the value, so an unknown field is an error even when its value is
    // null.
    if (!field) {
      return Error::New("unknown record field \"" + key +
                        "\" (id, sender, receiver, content, type)");
    }
    if (value.is_null()) continue;
    if (!value.is_string()) return Error::New("record \"" + key + "\" must be a string");
    *field = value.get<std::string>();
  }
  return record;
}

Result<std::optional<std::string>> ReadLine(const nlohmann::json& body, bool required) {
  auto text = body.find("text");
  auto record = body.find("record");
  // "text" takes precedence; when both are present, "record" is neither read nor validated.
  if (text != body.end() && !text->is_null()) {
    if (!text->is_string()) return Error::New("\"text\" must be a string");
    return std::optional<std::string>(text->get<std::string>());
  }
  if (record != body.end() && !record->is_null()) {
    Result<network::Message> message = ReadRecord(*record);
    if (!message.ok()) return message.error();
    // The record is written out as its line; a failure to marshal becomes the error text.
    Result<std::string> line = message.value().Marshal();
    if (!line.ok()) return line.error();
    return std::optional<std::string>(line.value());
  }
  if (required) return Error::New("\"text\" (a line) or \"record\" (its fields) is missing");
  return std::optional<std::string>();
}

Result<std::optional<Filter>> ReadHold(const nlohmann::json& body) {
  auto on = body.find("on");
  // An absent "on" means on. Only an explicit false turns holding off, and then "filter" is
  // ignored.
  if (on != body.end() && !on->is_boolean()) return Error::New("\"on\" must be true or false");
  if (on != body.end() && !on->get<bool>()) return std::optional<Filter>();
  auto filter = body.find("filter");
  // A missing filter is passed as null, which ReadFilter reads as a filter that matches
  // everything.
  Result<Filter> read = ReadFilter(filter == body.end() ? nlohmann::json() : *filter);
  if (!read.ok()) return read.error();
  return std::optional<Filter>(read.value());
}

Result<Direction> ReadHangUpSide(const nlohmann::json& body) {
  const auto side = body.find("side");
  // Comparing a JSON value with a string is false for non-strings, so a number or null side is
  // rejected.
  if (side == body.end() || (*side != "party" && *side != "server")) {
    return Error::New("\"side\" must be \"party\" or \"server\"");
  }
  // The side name maps to the direction toward it: "party" gives kToParty.
  return *side == "party" ? Direction::kToParty : Direction::kToServer;
}

Result<std::string> ReadProtocol(const nlohmann::json& body) {
  const auto protocol = body.find("protocol");
  if (protocol == body.end() || !protocol->is_string()) {
    return Error::New("\"protocol\" is missing");
  }
  return protocol->get<std::string>();
}

Result<network::Message> ReadEncode(const nlohmann::json& body) {
  const auto record = body.find("record");
  // Here "record" is required and null is not skipped; ReadRecord rejects null as not an object.
  if (record == body.end()) return Error::New("\"record\" is missing");
  return ReadRecord(*record);
}

Result<std::string> ReadString(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) {
    return Error::New(std::string("\"") + name + "\" must be a string");
  }
  return found->get<std::string>();
}

Result<std::string> ReadParse(const nlohmann::json& body) { return ReadString(body, "text"); }

}  // namespace protolab::workbench::web
