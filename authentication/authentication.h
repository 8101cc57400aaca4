// The authentication protocol: Bob authenticates Alice through Trent, who
// holds a key for each of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "scenario/scenario.h"

namespace protolab::authentication {

// Replaces the built-in keys and flag text by the environment's settings.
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
  int64_t nonce;  // only Bob's receive thread touches it after construction
  std::string key;
  std::unique_ptr<network::Client> Client;
  Error messageCallback(const network::Message& msg);
};

class AuthenticationProtocol : public scenario::Scenario {
 public:
  AuthenticationProtocol(int64_t serverPort, int64_t proxyPort);
  Error Init() override;
  Error Start() override;

 private:
  std::unique_ptr<authentication::trent> trent;
  std::unique_ptr<authentication::alice> alice;
  std::unique_ptr<authentication::bob> bob;
  std::unique_ptr<network::Network> net;
  Logger log;
};

std::unique_ptr<AuthenticationProtocol> NewAuthenticationProtocol(int64_t serverPort,
                                                                  int64_t proxyPort);

// Prints the congratulation and the flag text unless Alice ever encrypted.
void showFlagIfSolved();

}  // namespace protolab::authentication
