/*
 * Builds a Network whose relay server is created in the constructor, and records a client under
 * its name only once that client's handshake with the server has succeeded.
 */
#include "network/network.h"

namespace protolab::network {

Network::Network(int64_t serverPort, int64_t port)
    : Server(NewServer(serverPort)), proxyPort(port) {}

std::unique_ptr<Network> NewNetwork(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<Network>(serverPort, proxyPort);
}

Error Network::AddClient(Client& c) {
  if (Error err = c.DoHandshake(*Server)) return err.Wrap("do handshake");
  Clients[c.Name] = &c;
  return Error();
}

}  // namespace protolab::network
