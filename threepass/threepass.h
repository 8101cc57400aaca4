// The SLA protocol: three-pass mutual authentication with signed nonces. Both
// parties run the same handler in mirror image.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scenario/scenario.h"
#include "util/util.h"

namespace protolab::threepass {

Error LoadSettings();

struct alice {
  std::atomic<int64_t> nonce{0};
  util::PrivateKey privateKey{};
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct bob {
  std::atomic<int64_t> nonce{0};  // also read by Start
  util::PrivateKey privateKey{};
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class ThreepassProtocol : public scenario::Scenario {
 public:
  ThreepassProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<threepass::alice> alice;
  std::unique_ptr<threepass::bob> bob;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<ThreepassProtocol> NewThreepassProtocol(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::threepass
