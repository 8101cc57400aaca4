// A class roster: one student id per line; blank lines and lines starting
// with "#" are skipped, and spaces around an id are ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace protolab::classroom {

// The ids in order. A bad or repeated id is "line N: REASON".
Result<std::vector<std::string>> ParseRoster(std::string_view text);

}  // namespace protolab::classroom
