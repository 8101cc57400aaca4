/*
 * Turns the proxy's command-line arguments into ProxyOptions. Flags are registered with the values
 * of a default-built ProxyOptions, parsed by launcher::FlagSet, then read back into the options.
 * Help and parse errors return early with the flag set's text. The range checks at the end turn a
 * bad history or ui-port into an error with the usage appended.
 */
#include "workbench/cli/options.h"

#include "launcher/flags.h"

namespace protolab::workbench {

ParsedOptions ParseProxyOptions(const std::string& program, const std::vector<std::string>& args) {
  const ProxyOptions defaults;
  launcher::FlagSet flags(program);
  flags.Int("listen-port", defaults.listenPort, "Port the parties dial; the proxy listens on it.");
  flags.Int("server-port", defaults.serverPort, "Port of the lab's relay server.");
  flags.String("run", "",
               "Protocol to start the lab with (authentication, reflection, parallel, "
               "sla, slke, mitm).");
  flags.String("lab", "", "The protolab executable to run; empty for the one beside this program.");
  flags.String("rules", "", "Rule file that decides what becomes of lines.");
  flags.String("transcript", "", "File to write every event to, as JSON Lines.");
  flags.String("chart", "", "Transcript to draw as an SVG sequence chart on standard output.");
  flags.Int("history", defaults.history, "Events kept in memory.");
  flags.Int("ui-port", defaults.uiPort, "Port of the web page on 127.0.0.1; 0 turns it off.");
  // Starts as a run with defaults and no output; each return below keeps the flag set's output
  // unless a check replaces it.
  ParsedOptions parsed{ParsedOptions::Outcome::kRun, defaults, ""};
  const launcher::FlagSet::ParseResult result = flags.Parse(args);
  parsed.output = result.output;
  // Help and errors return before any value is read, so the options stay at their defaults.
  if (result.outcome == launcher::FlagSet::Outcome::kHelp) {
    parsed.outcome = ParsedOptions::Outcome::kHelp;
    return parsed;
  }
  if (result.outcome == launcher::FlagSet::Outcome::kError) {
    parsed.outcome = ParsedOptions::Outcome::kError;
    return parsed;
  }
  ProxyOptions& o = parsed.options;
  o.listenPort = flags.GetInt("listen-port");
  o.serverPort = flags.GetInt("server-port");
  o.run = flags.GetString("run");
  o.lab = flags.GetString("lab");
  o.rules = flags.GetString("rules");
  o.transcript = flags.GetString("transcript");
  o.chart = flags.GetString("chart");
  o.history = flags.GetInt("history");
  o.uiPort = flags.GetInt("ui-port");
  // History must keep at least one event.
  if (o.history < 1) {
    parsed.outcome = ParsedOptions::Outcome::kError;
    parsed.output = "invalid value for flag -history: want at least 1\n" + flags.Usage();
  } else if (o.uiPort < 0 || o.uiPort > 65535) {
    parsed.outcome = ParsedOptions::Outcome::kError;
    parsed.output = "invalid value for flag -ui-port: want 0 to 65535\n" + flags.Usage();
  }
  return parsed;
}

}  // namespace protolab::workbench
