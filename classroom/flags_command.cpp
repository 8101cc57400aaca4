/*
 * Implements protolab-flags as a function from argv to an exit status and two texts: it parses
 * flags, checks that exactly one mode and its inputs are given, reads the secret, then prints one
 * student's flags, prints the roster as CSV, or names whose flag a text is. Nothing is written
 * here; the caller prints the returned out and err.
 */
#include "classroom/flags_command.h"

#include "classroom/bounded_file.h"
#include "classroom/course_secret.h"
#include "classroom/roster.h"
#include "classroom/student_flag.h"
#include "launcher/flags.h"

namespace protolab::classroom {
namespace {

// Rosters are capped at 16 MiB (16 << 20 bytes).
constexpr size_t kMaxRosterBytes = 16 << 20;

// Usage errors go to err with the flag summary appended, and return status 2.
CommandOutput Usage(const std::string& message, const launcher::FlagSet& flags) {
  return {2, "", message + "\n" + flags.Usage()};
}

CommandOutput Failure(const std::string& message) { return {2, "", message + "\n"}; }

Result<std::vector<std::string>> LoadRoster(const std::string& path) {
  Result<std::string> text = ReadFileUpTo(path, kMaxRosterBytes);
  // Read and parse errors are both wrapped with "roster" so they can be told apart from
  // secret-file errors.
  if (!text.ok()) return text.error().Wrap("roster");
  Result<std::vector<std::string>> ids = ParseRoster(text.value());
  if (!ids.ok()) return ids.error().Wrap("roster");
  return ids;
}

CommandOutput PrintStudent(const std::string& secret, const std::string& id) {
  CommandOutput result{0, "", ""};
  for (const FlagProtocol& p : FlagProtocols()) {
    result.out += std::string(p.name) + " " + StudentFlag(secret, p.name, id, p.length) + "\n";
  }
  return result;
}

CommandOutput PrintCsv(const std::string& secret, const std::vector<std::string>& ids) {
  // The header starts with "student" and adds one column per protocol, e.g.
  // "student,authentication,sla,slke,mitm"; each row then lists an id and its flags in that column
  // order.
  CommandOutput result{0, "student", ""};
  for (const FlagProtocol& p : FlagProtocols()) result.out += std::string(",") + p.name;
  result.out += "\n";
  for (const std::string& id : ids) {
    result.out += id;
    for (const FlagProtocol& p : FlagProtocols()) {
      result.out += "," + StudentFlag(secret, p.name, id, p.length);
    }
    result.out += "\n";
  }
  return result;
}

CommandOutput Check(const std::string& secret, const std::vector<std::string>& ids,
                    const std::string& text) {
  // Every flag is compared, found or not, so that the time taken does not
  // tell where on the roster a text matched.
  const std::string* owner = nullptr;
  const char* protocol = nullptr;
  for (const std::string& id : ids) {
    for (const FlagProtocol& p : FlagProtocols()) {
      // The owner test keeps the first match, in roster then protocol order, without cutting the
      // loops short.
      if (FlagsEqual(text, StudentFlag(secret, p.name, id, p.length)) && owner == nullptr) {
        owner = &id;
        protocol = p.name;
      }
    }
  }
  // No match is status 1, with its message on out rather than err.
  if (owner == nullptr) return {1, "belongs to nobody on the roster\n", ""};
  return {0, "student " + *owner + ", protocol " + protocol + "\n", ""};
}

}  // namespace

CommandOutput RunFlagsCommand(const std::vector<std::string>& argv) {
  launcher::FlagSet flags(argv.empty() ? "" : argv[0]);
  flags.String("secret-file", "", "File holding the course secret (at least 32 bytes).");
  flags.String("student", "", "Print this student's flags, one line per protocol.");
  flags.String("roster", "", "File of student ids, one per line (for -check and -csv).");
  flags.String("check", "", "Say whose flag this text is, and for which protocol.");
  flags.Bool("csv", false, "Print every roster student's flags as CSV.");
  // Drops the program name; an empty argv leaves args empty rather than reading past it.
  const std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  const launcher::FlagSet::ParseResult parsed = flags.Parse(args);
  if (parsed.outcome != launcher::FlagSet::Outcome::kParsed) {
    // Help is status 0 and other parse failures 2; either way the parser's text goes to err.
    return {parsed.outcome == launcher::FlagSet::Outcome::kHelp ? 0 : 2, "", parsed.output};
  }

  const std::string& student = flags.GetString("student");
  const std::string& check = flags.GetString("check");
  const std::string& rosterPath = flags.GetString("roster");
  const bool csv = flags.GetBool("csv");
  if (flags.GetString("secret-file").empty()) return Usage("-secret-file is required", flags);
  // Counting the chosen modes makes giving none and giving two the same error.
  const int modes = int{!student.empty()} + int{!check.empty()} + int{csv};
  if (modes != 1) {
    return Usage("choose one of -student, -check and -csv", flags);
  }
  if (!check.empty() && rosterPath.empty()) return Usage("-check needs -roster", flags);
  if (csv && rosterPath.empty()) return Usage("-csv needs -roster", flags);

  if (!student.empty()) {
    // The -student id is checked before the secret is read, and -student never needs or reads a
    // roster.
    if (std::string problem = CheckStudentId(student); !problem.empty()) {
      return Failure("student id: " + problem);
    }
  }
  Result<std::string> secret = ReadSecretFile(flags.GetString("secret-file"));
  if (!secret.ok()) return Failure(secret.error().Wrap("secret file").Message());
  if (!student.empty()) return PrintStudent(secret.value(), student);

  Result<std::vector<std::string>> ids = LoadRoster(rosterPath);
  if (!ids.ok()) return Failure(ids.error().Message());
  if (csv) return PrintCsv(secret.value(), ids.value());
  return Check(secret.value(), ids.value(), check);
}

}  // namespace protolab::classroom
