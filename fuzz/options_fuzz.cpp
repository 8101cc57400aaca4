// The option parser: any argument list is parsed, answered with the usage, or
// refused with one known message line and the usage; never a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "launcher/launcher.h"

namespace {

using protolab::launcher::FlagSet;
using protolab::launcher::ParseOptions;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are the input cut at each zero byte.
  std::vector<std::string> argv = {"protolab", ""};
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      argv.emplace_back();
    } else {
      argv.back() += static_cast<char>(data[i]);
    }
  }
  static const std::string usage = ParseOptions({"protolab", "-h"}).output;
  const protolab::launcher::ParsedOptions parsed = ParseOptions(argv);
  switch (parsed.outcome) {
    case FlagSet::Outcome::kParsed:
      FUZZ_REQUIRE(parsed.output.empty());
      break;
    case FlagSet::Outcome::kHelp:
      FUZZ_REQUIRE(parsed.output == usage);
      break;
    case FlagSet::Outcome::kError: {
      const std::string& out = parsed.output;
      FUZZ_REQUIRE(out.size() > usage.size() && out.substr(out.size() - usage.size()) == usage);
      const std::string message = out.substr(0, out.size() - usage.size());
      FUZZ_REQUIRE(message.back() == '\n');
      FUZZ_REQUIRE(StartsWith(message, "flag provided but not defined: -") ||
                   StartsWith(message, "bad flag syntax: ") ||
                   StartsWith(message, "flag needs an argument: -") ||
                   StartsWith(message, "invalid value \""));
      break;
    }
  }
  return 0;
}
