// What every protocol run shares: the scenario contract, the send port, the
// clock nonce and the common Init.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/log.h"
#include "network/client.h"
#include "network/network.h"

namespace protolab::scenario {

class Scenario {
 public:
  virtual ~Scenario() = default;
  // Brings the relay server and all parties up.
  virtual Error Init() = 0;
  // Sends the protocol's message 1.
  virtual Error Start() = 0;
};

// The port every party dials: the proxy port, or the server port without one.
inline int64_t SendPort(int64_t serverPort, int64_t proxyPort) {
  return proxyPort != 0 ? proxyPort : serverPort;
}

// The wall clock in whole seconds since 1970.
int64_t NewNonce();

// Starts the server, waits until it listens, registers the clients in the
// given order with a receive thread for each, then logs and pauses.
Error InitScenario(network::Network& net, const Logger& log,
                   std::initializer_list<network::Client*> registrationOrder);

// Builds a party from its protocol fields and gives it its client, whose
// handler is that very party's messageCallback.
template <typename Party, typename... Fields>
std::unique_ptr<Party> NewParty(std::string name, int64_t sendPort, Fields&&... fields) {
  auto party = std::make_unique<Party>(std::forward<Fields>(fields)...);
  Party* self = party.get();
  party->Client = network::NewClient(
      std::move(name), [self](const network::Message& msg) { return self->messageCallback(msg); },
      sendPort);
  return party;
}

// The error of a handler that has no step for the ID.
Error UnknownMessageID(int64_t id);

}  // namespace protolab::scenario
