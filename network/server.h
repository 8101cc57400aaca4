// The relay server: one connection per party, registered by a handshake, and
// every later line forwarded, re-encoded, to the connection of its receiver.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/ready_signal.h"
#include "network/connection.h"
#include "network/message.h"

namespace protolab::network {

class Server {
 public:
  explicit Server(int64_t port);

  // Runs for the life of the process: listens, hands readyChan over once, then
  // accepts forever with one thread per connection. Every failure is fatal.
  [[noreturn]] void Listen(ReadySignal& readyChan);

  int64_t ListenPort() const { return listenPort; }

 private:
  // What one connection's thread has handled but not yet written: its log
  // lines and the lines for each receiver. Written out before the thread may
  // block on a read and before it reports an error, so lines already waiting
  // share a write and nothing is held back waiting for more input.
  struct Pending {
    LogBatch logs;
    std::vector<std::pair<std::shared_ptr<Connection>, std::string>> lines;
    std::string& LinesFor(const std::shared_ptr<Connection>& receiver);
  };

  void startConnectionThread(int fd);
  Error handleConnection(const std::shared_ptr<Connection>& conn);
  Error processHandshake(const std::shared_ptr<Connection>& conn);
  Error parseAndForwardMessage(Connection& conn, Pending& pending);
  Error forwardMessage(const Message& msg, const std::shared_ptr<Connection>& conn,
                       Pending& pending);
  Error flush(Pending& pending);

  int64_t listenPort;
  const std::string listenAddress_;  // the listen-address setting when made
  std::mutex poolMutex_;
  std::map<std::string, std::shared_ptr<Connection>> connectionPool;
  Logger log;
};

std::unique_ptr<Server> NewServer(int64_t port);

}  // namespace protolab::network
