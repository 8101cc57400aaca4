// The parallel-session protocol: Alice asks Trent for Bob's key and checks
// Trent's signature over it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scenario/scenario.h"

namespace protolab::parallel {

Error LoadSettings();

struct alice {
  std::atomic<int64_t> nonce{0};  // set by Start, read by Alice's handler
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct trent {
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class ParallelProtocol : public scenario::Scenario {
 public:
  ParallelProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<parallel::alice> alice;
  std::unique_ptr<parallel::trent> trent;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<ParallelProtocol> NewParallelProtocol(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::parallel
