// The reflection protocol: one challenge and response under a shared key.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scenario/scenario.h"

namespace protolab::reflection {

Error LoadSettings();

struct alice {
  std::atomic<int64_t> nonce{0};  // set by Start, read by Alice's handler
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct bob {
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class ReflectionProtocol : public scenario::Scenario {
 public:
  ReflectionProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<reflection::alice> alice;
  std::unique_ptr<reflection::bob> bob;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<ReflectionProtocol> NewReflectionProtocol(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::reflection
