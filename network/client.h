// A party's endpoint: dials the relay (or the proxy in front of it), registers
// its name, sends paced messages and hands every received message to the
// party's handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "network/connection.h"
#include "network/message.h"
#include "network/server.h"

namespace protolab::network {

class Client {
 public:
  using Callback = std::function<Error(const Message&)>;

  Client(std::string name, Callback messageCallback, int64_t proxyPort);

  // Connects and registers Name with the server.
  Error DoHandshake(const Server& server);

  // The one operation the parties use to send.
  Error SendMessage(const std::string& receiverName, int64_t ID, const std::string& content);

  // The receive loop; ends only with the process.
  [[noreturn]] void Listen();

  // Unit tests shorten the one-second pause after each send and the
  // three-second wait while not connected; the program never calls this.
  void SetPacingForTesting(std::chrono::nanoseconds sendPause,
                           std::chrono::nanoseconds notConnectedWait);

  const std::string Name;

 private:
  Result<std::shared_ptr<Connection>> connect(const Server& server);
  Error sendMessage(Connection& conn, const Message& msg);
  [[noreturn]] void receiveLoop();

  // Set once by DoHandshake, read by the receive thread and by senders.
  std::atomic<std::shared_ptr<Connection>> serverConn;
  const int64_t proxyPort;
  const Logger log;
  const Callback messageCallback;

  std::chrono::nanoseconds sendPause_ = std::chrono::seconds(1);
  std::chrono::nanoseconds notConnectedWait_ = std::chrono::seconds(3);
};

std::unique_ptr<Client> NewClient(std::string name, Client::Callback messageCallback,
                                  int64_t proxyPort);

}  // namespace protolab::network
