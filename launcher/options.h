// The program's three options and their parse step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/flags.h"

namespace protolab::launcher {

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

}  // namespace protolab::launcher
