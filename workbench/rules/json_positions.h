// Parses a JSON text and remembers where each value stands, so that a rule
// file's mistakes can be reported as FILE:LINE:COLUMN.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace protolab::workbench::rules {

struct Position {
  int line = 1;
  int column = 1;
};

struct PositionedJson {
  nlohmann::json value;
  // By JSON pointer ("/rules/0/match"): where the member's key starts, or
  // the value itself for array elements and the root.
  std::map<std::string, Position> positions;

  Position At(const std::string& pointer) const;
};

// On a syntax error: false, with `error` "LINE:COLUMN: reason".
bool ParseWithPositions(const std::string& text, PositionedJson& out, std::string& error);

}  // namespace protolab::workbench::rules
