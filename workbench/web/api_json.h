// Reading the JSON bodies of the web API: each reader says what is wrong in
// words fit for the 400 answer.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "workbench/engine/engine.h"

namespace protolab::workbench::web {

// An object, or an empty object for an empty body.
Result<nlohmann::json> ParseBody(const std::string& body);

// {"leg": N} or {"party": "Bob"}, with "dir": "to_server" | "to_party".
Result<Endpoint> ReadEndpoint(const nlohmann::json& body, const Engine& engine);

// "party", "dir", "id", "type"; absent, null or "" means any.
Result<Filter> ReadFilter(const nlohmann::json& json);
nlohmann::json FilterToJson(const Filter& filter);

// The line to write: "text" as given (a newline is added by the engine), or
// "record" {"id","sender","receiver","content","type"} in canonical form.
// Neither gives nothing, unless required.
Result<std::optional<std::string>> ReadLine(const nlohmann::json& body, bool required);

Result<network::Message> ReadRecord(const nlohmann::json& json);

Result<Direction> ReadDirection(const nlohmann::json& value);

// The bodies of the operations that take no line. /api/hold: {"on": false}
// turns holding off (nothing), else holding follows "filter".
Result<std::optional<Filter>> ReadHold(const nlohmann::json& body);
// /api/legs/N/hangup: "side" "party" or "server", the side of the leg to close.
Result<Direction> ReadHangUpSide(const nlohmann::json& body);
// /api/run: "protocol", a name (the route checks it is one the lab knows).
Result<std::string> ReadProtocol(const nlohmann::json& body);
// /api/encode: "record", required.
Result<network::Message> ReadEncode(const nlohmann::json& body);
// The field `name`, which must be a string.
Result<std::string> ReadString(const nlohmann::json& body, const char* name);
// /api/parse: "text", the line to read.
Result<std::string> ReadParse(const nlohmann::json& body);

}  // namespace protolab::workbench::web
