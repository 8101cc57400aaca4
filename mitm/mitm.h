// The MITM protocol: Trent hands out a secret key encrypted for two named
// holders; Alice passes Bob's part on; Bob greets under the secret key.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "scenario/scenario.h"

namespace protolab::mitm {

Error LoadSettings();

struct trent {
  const std::map<std::string, std::string>& keys;  // the key table itself
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct alice {
  std::string key;
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

struct bob {
  std::string key;
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class MitmProtocol : public scenario::Scenario {
 public:
  MitmProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<mitm::trent> trent;
  std::unique_ptr<mitm::alice> alice;
  std::unique_ptr<mitm::bob> bob;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<MitmProtocol> NewMitmProtocol(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::mitm
