// Reads a whole text as a decimal integer: ids and event numbers that arrive
// as text in the web API's requests and in the rule files' templates.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace protolab {

// The text as std::stoll reads it (leading blanks and a sign allowed) when
// that takes every character and the value fits; none otherwise.
inline std::optional<int64_t> ParseDecimal(const std::string& text) {
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (const std::logic_error&) {  // invalid_argument, out_of_range
  }
  return std::nullopt;
}

}  // namespace protolab
