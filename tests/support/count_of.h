// Counts how often a text occurs, for tests that wait on or check repeats.
#pragma once

#include <cstddef>
#include <string>

namespace protolab::testing {

// Occurrences of text in haystack that do not overlap.
inline size_t CountOf(const std::string& haystack, const std::string& text) {
  size_t count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace protolab::testing
