// The SLKE protocol: a shared-key exchange under a long-term key. Alice and
// Bob run the same handler, so either can take either role.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scenario/scenario.h"

namespace protolab::andrew {

Error LoadSettings();

struct alice {
  std::atomic<int64_t> nonce{0};  // set by Start and by Alice's handler
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct bob {
  std::atomic<int64_t> nonce{0};
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class AndrewProtocol : public scenario::Scenario {
 public:
  AndrewProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<andrew::alice> alice;
  std::unique_ptr<andrew::bob> bob;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<AndrewProtocol> NewAndrewProtocol(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::andrew
