// The entry point's logic: options, the protocol table, and the run of the
// selected scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "launcher/options.h"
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

// "unknown protocol NAME, availble protocols are: ..." listing the table's
// names; the misspelling is the message's own, which scripts match.
std::string UnknownProtocol(const std::string& name);

// Runs the program; returns only for a help request or an option error (with
// the exit status), otherwise the process ends on a fatal line or a signal.
int Run(const std::vector<std::string>& argv);

}  // namespace protolab::launcher
