// The one JSON form of an event: a transcript line, a history item of the web
// API and the data of a server-sent event are all this object.
//
//   common   "seq", "t" (seconds, float), "kind": "line"|"decision"|"leg"|"lab"|"run"
//   line     "leg", "party", "dir": "to_server"|"to_party", "raw" (UTF-8 text; invalid
//            bytes as U+FFFD), "raw_base64" (only when raw is not valid UTF-8: the exact
//            bytes), "record": {"id","sender","receiver","content","type"} or
//            "parse_error", "fate": "forwarded"|"dropped"|"edited"|"redirected"|"held"|
//            "injected"|"replayed", optional "text" (and "text_base64" as for raw),
//            "to": {"leg","dir"}, "from", "rule", "error"
//   decision "leg", "party", "dir", "from" (the held line), "fate", optional "text", "to"
//   leg      "leg", "party", "state", optional "detail"
//   lab      "stream", "source", optional "client", "text", "outcome", "flag"
//   run      "state", "protocol", optional "pid", "status", "signal"
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/error.h"
#include "workbench/engine/event.h"

namespace protolab::workbench {

nlohmann::json EventToJson(const Event& event);
// {"id","sender","receiver","content","type"}
nlohmann::json RecordToJson(const network::Message& record);
Result<Event> EventFromJson(const nlohmann::json& json);

std::string DirectionName(Direction direction);  // "to_server" / "to_party"
std::string FateName(Fate fate);
std::string KindName(EventKind kind);
std::optional<Direction> DirectionFromName(const std::string& name);
std::optional<Fate> FateFromName(const std::string& name);

// How the workbench writes JSON: compact, any invalid UTF-8 replaced.
std::string DumpJson(const nlohmann::json& value);

}  // namespace protolab::workbench
