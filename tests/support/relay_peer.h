// Test helpers that speak the relay's line protocol over real loopback
// sockets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ready_signal.h"
#include "network/connection.h"
#include "network/server.h"
#include "network/socket.h"
#include "support/ports.h"

namespace protolab::testing {

// Keeps an object for the rest of the process, reachable, like the program
// keeps its servers, clients and connections.
template <typename T, typename... Args>
T& KeepForever(Args&&... args) {
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  static std::mutex mutex;
  auto object = std::make_shared<T>(std::forward<Args>(args)...);
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(object);
  return *object;
}

// Starts a relay server on a free port. It runs, like in the program, for the
// rest of the process.
inline network::Server& StartServer() {
  auto* server = &KeepForever<network::Server>(FreePort());
  auto ready = std::make_shared<ReadySignal>();
  std::thread([server, ready] { server->Listen(*ready); }).detach();
  ready->Wait();
  return *server;
}

// A raw connection to a port. Kept open for the life of the process, since a
// closed connection ends the relay on purpose.
inline network::Connection& Dial(int64_t port) {
  Result<int> fd = network::DialLocal(port);
  if (!fd.ok()) std::abort();
  return KeepForever<network::Connection>(fd.value());
}

inline std::string Handshake(const std::string& name) {
  return "{\"id\":0,\"sender\":\"" + name + "\",\"type\":\"HANDSHAKE\"}\n";
}

}  // namespace protolab::testing
