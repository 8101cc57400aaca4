/*
 * Selects and runs one protocol scenario. Run parses the options, finds the protocol's row by name
 * in a fixed table, and loads the settings and the listen address. It then constructs, initializes
 * and starts the scenario, printing the row's lines and wrapping failures in the row's contexts.
 * Any failure after option parsing goes to the fatal log; on success the calling thread only
 * waits.
 */
#include "launcher/launcher.h"

#include <unistd.h>

#include "andrew/andrew.h"
#include "authentication/authentication.h"
#include "base/log.h"
#include "launcher/flags.h"
#include "mitm/mitm.h"
#include "network/listen_address.h"
#include "parallel/parallel.h"
#include "reflection/reflection.h"
#include "threepass/threepass.h"

namespace protolab::launcher {
namespace {

template <typename Make>
auto Constructor(Make make) {
  // Adapts a factory that returns a pointer to its own scenario type to the row's common
  // signature, converting the result to a pointer to the Scenario base.
  return [make](int64_t serverPort, int64_t proxyPort) -> std::unique_ptr<scenario::Scenario> {
    return make(serverPort, proxyPort);
  };
}

}  // namespace

std::string UnknownProtocol(const std::string& name) {
  std::string names;
  // The names are joined with ", " in table order.
  for (const Protocol& row : ProtocolTable()) names += (names.empty() ? "" : ", ") + row.name;
  return "unknown protocol " + name + ", availble protocols are: " + names;
}

const std::vector<Protocol>& ProtocolTable() {
  // The table is built once on first call and never freed, so the returned reference stays valid
  // for the rest of the process.
  static const auto* table = new std::vector<Protocol>{
      {"authentication", "Initializing authentication protocol", "Starting authentication protocol",
       "init authentication protocol", "start authentication protocol",
       authentication::LoadSettings, Constructor(authentication::NewAuthenticationProtocol)},
      {"reflection", "Initializing reflection protocol", "Starting reflection protocol",
       "init reflection protocol", "start reflection protocol", reflection::LoadSettings,
       Constructor(reflection::NewReflectionProtocol)},
      {"parallel", "Initializing parallel session protocol", "Starting parallel session protocol",
       "init parallel session protocol", "start parallel session protocol", parallel::LoadSettings,
       Constructor(parallel::NewParallelProtocol)},
      {"sla", "Initializing SLA protocol", "Starting SLA protocol", "init SLA protocol",
       "start SLA protocol", threepass::LoadSettings, Constructor(threepass::NewThreepassProtocol)},
      {"slke", "Initializing SLKE protocol", "Starting SLKE protocol", "init SLKE protocol",
       "start SLKE protocol", andrew::LoadSettings, Constructor(andrew::NewAndrewProtocol)},
      {"mitm", "Initializing mitm protocol", "Starting mitm protocol", "init mitm protocol",
       "start mitm protocol", mitm::LoadSettings, Constructor(mitm::NewMitmProtocol)},
  };
  return *table;
}

int Run(const std::vector<std::string>& argv) {
  const ParsedOptions parsed = ParseOptions(argv);
  if (parsed.outcome != FlagSet::Outcome::kParsed) {
    WriteStderr(parsed.output);
    // Help exits with 0 and an option error with 2; in both cases the text goes to standard error.
    return parsed.outcome == FlagSet::Outcome::kHelp ? 0 : 2;
  }
  const Options& options = parsed.options;

  const Protocol* protocol = nullptr;
  for (const Protocol& row : ProtocolTable()) {
    // The loop does not break, so with duplicate names the last row would win; a name that matches
    // no row leaves the pointer null.
    if (row.name == options.protocol) protocol = &row;
  }
  const Logger& log = StandardLogger();
  if (protocol == nullptr) log.Fatal(UnknownProtocol(options.protocol));
  // Settings and the listen address load before construction, so the scenario is built after both.
  if (Error err = protocol->loadSettings()) log.Fatal(err.Message());
  if (Error err = network::LoadListenAddress()) log.Fatal(err.Message());

  log.Print(protocol->lineBeforeConstruction);
  std::unique_ptr<scenario::Scenario> scenario =
      protocol->construct(options.serverPort, options.proxyPort);
  if (Error err = scenario->Init()) log.Fatal(err.Wrap(protocol->initContext).Message());
  log.Print(protocol->lineBeforeStart);
  if (Error err = scenario->Start()) log.Fatal(err.Wrap(protocol->startContext).Message());

  // The scenario's threads carry the protocol on; this one only keeps the
  // process alive, without waking up.
  for (;;) ::pause();
}

}  // namespace protolab::launcher
