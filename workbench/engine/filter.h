// Which lines a hold or a release applies to. An empty field matches all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "workbench/engine/event.h"

namespace protolab::workbench {

struct Filter {
  std::optional<std::string> party;  // the leg's name
  std::optional<Direction> direction;
  std::optional<int64_t> id;        // the record's id; unparsed lines never match a set id
  std::optional<std::string> type;  // the record's type

  bool Matches(const Event& line) const;
};

}  // namespace protolab::workbench
