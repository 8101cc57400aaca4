// Groups the relay server with the clients registered through it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/error.h"
#include "network/client.h"
#include "network/server.h"

namespace protolab::network {

class Network {
 public:
  Network(int64_t serverPort, int64_t proxyPort);

  // Handshakes the client, then records it.
  Error AddClient(Client& c);

  const std::unique_ptr<::protolab::network::Server> Server;
  std::map<std::string, Client*> Clients;

 private:
  [[maybe_unused]] const int64_t proxyPort;  // kept as passed; nothing reads it
};

std::unique_ptr<Network> NewNetwork(int64_t serverPort, int64_t proxyPort);

}  // namespace protolab::network
