/*
 * Splits a lab log line into an optional "[NAME] " prefix, an optional 20-character date and time
 * stamp, and the message, and turns it into a kLab event. The prefix picks the source, the message
 * of an unprefixed standard-error line is matched against the openings in kOutcomes, and "flag{"
 * anywhere or a leading "Congratulations" sets flag.
 */
#include "workbench/run/lab_line.h"

#include <cctype>

namespace protolab::workbench {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The "YYYY/MM/DD HH:MM:SS " stamp at `pos`, if there is one.
bool StampAt(const std::string& line, size_t pos) {
  // Each 'd' must be a digit and every other character must match exactly, so the shape spans the
  // 20 characters that LabMessage and WithoutStamp skip.
  static const std::string kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < pos + kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[pos + i];
    if (kShape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(c)) : c != kShape[i]) {
      return false;
    }
  }
  return true;
}

// The end-state lines of the six protocols, and their remarks.
const char* const kOutcomes[] = {
    "Alice and Bob are",  "Alice and Bob can now", "Bob is successfully authenticated",
    "Received Bob's key", "This is not Bob's key", "flag{",
};

// Where the message starts after a "[NAME] " prefix; 0 without one.
size_t PrefixEnd(const std::string& line) {
  if (!StartsWith(line, "[")) return 0;
  const size_t close = line.find("] ");
  return close == std::string::npos ? 0 : close + 2;
}

}  // namespace

std::string LabMessage(const std::string& line) {
  size_t pos = PrefixEnd(line);
  // After "[SERVER] " (9 characters) and a stamp, the message starts at 9 + 20 = 29.
  if (StampAt(line, pos)) pos += 20;
  return line.substr(pos);
}

std::string WithoutStamp(const std::string& line) {
  const size_t pos = PrefixEnd(line);
  if (!StampAt(line, pos)) return line;
  return line.substr(0, pos) + line.substr(pos + 20);
}

Event ClassifyLabLine(const std::string& stream, const std::string& line) {
  Event event;
  event.kind = EventKind::kLab;
  event.stream = stream;
  event.detail = line;
  event.source = "standard";
  if (const size_t prefixEnd = PrefixEnd(line); prefixEnd != 0) {
    // For "[CLIENT Alice] hi", "] " is at 13, prefixEnd is 15 and the name is the 12 characters
    // "CLIENT Alice", so client becomes "Alice".
    const std::string name = line.substr(1, prefixEnd - 3);  // between "[" and "] "
    if (name == "SERVER") {
      event.source = "server";
    } else if (StartsWith(name, "CLIENT ")) {
      event.source = "client";
      event.client = name.substr(7);
    } else if (name.size() > 9 && name.compare(name.size() - 9, 9, " PROTOCOL") == 0) {
      event.source = "protocol";
    }
  }
  const std::string message = LabMessage(line);
  if (stream == "stdout") {
    event.outcome = true;  // the lab writes only the congratulation and its flag there
  } else if (event.source == "standard") {
    for (const char* outcome : kOutcomes) event.outcome |= StartsWith(message, outcome);
  }
  event.flag = message.find("flag{") != std::string::npos || StartsWith(message, "Congratulations");
  return event;
}

}  // namespace protolab::workbench
