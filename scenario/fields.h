// Contents are comma-separated fields; handlers cut at the first comma or at
// every comma.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace protolab::scenario {

// The text before the first comma and everything after it; none without a
// comma.
inline std::optional<std::pair<std::string, std::string>> CutAtFirstComma(std::string_view text) {
  const size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(text.substr(0, comma)), std::string(text.substr(comma + 1)));
}

// Every field, empty ones included: "a,,b" has three.
inline std::vector<std::string> SplitAtEveryComma(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      fields.emplace_back(text.substr(start));
      return fields;
    }
    fields.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace protolab::scenario
