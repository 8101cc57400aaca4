// The entry point's logic: options, the protocol table, and the run of the
// selected scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/flags.h"
#include "scenario/scenario.h"

namespace protolab::launcher {

struct Protocol {
  std::string name;
  std::string lineBeforeConstruction;
  std::string lineBeforeStart;
  std::string initContext;   // "init ... protocol"
  std::string startContext;  // "start ... protocol"
  std::function<Error()> loadSettings;
  std::function<std::unique_ptr<scenario::Scenario>(int64_t serverPort, int64_t proxyPort)>
      construct;
};

// The six rows, in their fixed order.
const std::vector<Protocol>& ProtocolTable();

struct Options {
  int64_t serverPort = 0;
  int64_t proxyPort = 0;
  std::string protocol;
};

// The parse step: the options, or a help request or option error with the
// text for standard error. Ends nothing, so that it can be fuzzed.
struct ParsedOptions {
  FlagSet::Outcome outcome;
  std::string output;
  Options options;
};
ParsedOptions ParseOptions(const std::vector<std::string>& argv);

// "unknown protocol NAME, availble protocols are: ..." listing the table's
// names; the misspelling is the message's own, which scripts match.
std::string UnknownProtocol(const std::string& name);

// Runs the program; returns only for a help request or an option error (with
// the exit status), otherwise the process ends on a fatal line or a signal.
int Run(const std::vector<std::string>& argv);

}  // namespace protolab::launcher
