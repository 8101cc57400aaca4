/*
 * Checks lab settings and applies them all together. Each Setting's environment variable overrides
 * its default, and a configured student replaces flag settings with that student's own flag. Every
 * value is checked against its form, and the named pairs must differ. Values are gathered in a
 * local map and copied to their targets only after every check passes, so a failing call leaves
 * every default as it was.
 */
#include "scenario/settings.h"

#include <cstdlib>
#include <map>

#include "classroom/course_secret.h"
#include "classroom/student_flag.h"

namespace protolab::scenario {
namespace {

std::string CheckKeyText(const std::string& value) {
  // Length is checked first, so a 31-character value fails before any character is looked at; the
  // empty return means no problem.
  if (value.size() != 32) return "want 32 lowercase hexadecimal characters";
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return "want 32 lowercase hexadecimal characters";
    }
  }
  return "";
}

// The value must be exactly length characters, start with "flag{" and end with "}"; only the
// characters between those are checked against the strict or loose set.
std::string CheckFlagText(const std::string& value, size_t length, bool strict) {
  const std::string want =
      "want " + std::to_string(length) + " characters: \"flag{\", " +
      (strict ? "lowercase letters, digits and \"_\", " : "printable characters without spaces, ") +
      "\"}\"";
  if (value.size() != length || value.rfind("flag{", 0) != 0 || value.back() != '}') return want;
  // Starts after the five characters of "flag{" and stops before the closing brace.
  for (size_t i = 5; i + 1 < value.size(); ++i) {
    const char c = value[i];
    const bool ok =
        strict ? (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' : c > ' ' && c < 0x7F;
    if (!ok) return want;
  }
  return "";
}

}  // namespace

Setting FlagSetting(const char* name, std::string* value, Setting::Form form,
                    const char* protocol) {
  return Setting{name, value, form, classroom::FlagLength(protocol), protocol};
}

Error LoadSettings(const std::vector<Setting>& settings,
                   const std::vector<std::pair<const char*, const char*>>& mustDiffer) {
  // Student settings are read before any setting, so their errors come first; an empty optional
  // means no student is configured.
  Result<std::optional<classroom::Student>> student = classroom::LoadStudentSettings();
  if (!student.ok()) return student.error();
  std::map<std::string, std::string> chosen;
  for (const Setting& s : settings) {
    const char* env = std::getenv(s.name);
    // An empty variable counts as unset and keeps the default.
    const bool set = env != nullptr && *env != '\0';
    std::string value = set ? env : *s.value;
    // Only settings that name a protocol take a student flag, and a set variable for one of them
    // is an error, not quietly overridden.
    if (s.studentFlagProtocol != nullptr && student.value()) {
      if (set) {
        return Error::New("invalid setting " + std::string(s.name) +
                          ": cannot be set together with " + classroom::kSecretFileSetting +
                          " and " + classroom::kStudentIdSetting);
      }
      value = classroom::StudentFlag(student.value()->secret, s.studentFlagProtocol,
                                     student.value()->id, s.length);
    }
    std::string problem;
    switch (s.form) {
      case Setting::Form::kKeyText:
        problem = CheckKeyText(value);
        break;
      case Setting::Form::kFlagText:
        problem = CheckFlagText(value, s.length, false);
        break;
      case Setting::Form::kStrictFlagText:
        problem = CheckFlagText(value, s.length, true);
        break;
    }
    if (!problem.empty())
      return Error::New("invalid setting " + std::string(s.name) + ": " + problem);
    chosen[s.name] = std::move(value);
  }
  // Compares final values, so an override equal to the other setting's default also fails; the
  // error names the second of the pair.
  for (const auto& [first, second] : mustDiffer) {
    if (chosen[first] == chosen[second]) {
      return Error::New("invalid setting " + std::string(second) + ": must differ from " + first);
    }
  }
  // Reached only when every check passed, so either all targets change or none do.
  for (const Setting& s : settings) *s.value = chosen[s.name];
  return Error();
}

}  // namespace protolab::scenario
