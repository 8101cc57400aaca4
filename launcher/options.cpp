/*
 * Registers the program's three options with their defaults on a new flag set, parses every
 * argument after the program name and copies the values into the options only when parsing
 * succeeds. On help or error the options stay at zero and empty.
 */
#include "launcher/options.h"

namespace protolab::launcher {

ParsedOptions ParseOptions(const std::vector<std::string>& argv) {
  FlagSet flags(argv.empty() ? "" : argv[0]);
  flags.Int("server-port", 8035, "Port the server listens on.");
  flags.Int("proxy-port", 8034, "Port the proxy listens on.");
  flags.String("protocol", "authentication", "Protocol to run. (e.g. authentication)");
  const std::vector<std::string> args(argv.size() > 1 ? argv.begin() + 1 : argv.end(), argv.end());
  FlagSet::ParseResult parsed = flags.Parse(args);
  ParsedOptions result{parsed.outcome, std::move(parsed.output), {}};
  if (result.outcome == FlagSet::Outcome::kParsed) {
    result.options = {flags.GetInt("server-port"), flags.GetInt("proxy-port"),
                      flags.GetString("protocol")};
  }
  return result;
}

}  // namespace protolab::launcher
