// Recognises the "YYYY/MM/DD HH:MM:SS " stamp of a log line.
#pragma once

#include <string>
#include <string_view>

namespace protolab::testing {

inline bool IsStampAt(std::string_view line, size_t pos) {
  static constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < pos + kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[pos + i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return false;
  }
  return true;
}

// The line without the stamp that follows its prefix ("[NAME] " or none).
inline std::string WithoutStamp(const std::string& line) {
  size_t pos = 0;
  if (!line.empty() && line[0] == '[') {
    const size_t close = line.find("] ");
    if (close != std::string::npos) pos = close + 2;
  }
  if (!IsStampAt(line, pos)) return line;
  return line.substr(0, pos) + line.substr(pos + 20);
}

}  // namespace protolab::testing
