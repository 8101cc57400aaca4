/*
 * Splits roster text into lines, trims each, skips blanks and comments, and validates ids,
 * stopping at the first bad or repeated one.
 */
#include "classroom/roster.h"

#include <map>

#include "classroom/student_flag.h"
#include "launcher/flags.h"

namespace protolab::classroom {
namespace {

std::string_view Trim(std::string_view line) {
  // Trimming "\r" lets a roster with CRLF line endings read the same.
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace

Result<std::vector<std::string>> ParseRoster(std::string_view text) {
  std::vector<std::string> ids;
  std::map<std::string, size_t, std::less<>> lineOf;
  size_t number = 0;
  while (!text.empty()) {
    // Every line is counted, skipped ones too, so N in errors is the file's line number; a
    // trailing newline adds no extra line.
    ++number;
    const size_t end = text.find('\n');
    const std::string_view id = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (id.empty() || id.front() == '#') continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    if (std::string problem = CheckStudentId(id); !problem.empty()) {
      return Error::New(at + "student id " + launcher::Quote(std::string(id)) + ": " + problem);
    }
    if (const auto seen = lineOf.find(id); seen != lineOf.end()) {
      return Error::New(at + "student id " + std::string(id) + " repeats line " +
                        std::to_string(seen->second));
    }
    lineOf.emplace(std::string(id), number);
    ids.emplace_back(id);
  }
  return ids;
}

}  // namespace protolab::classroom
