/*
 * Runs the relay. Listen opens the listener, signals readiness, then starts one detached thread
 * for each accepted socket. Each thread reads one handshake and registers the sender's name in
 * connectionPool under poolMutex_. It then reads lines in a loop, re-encodes each message and
 * appends it to a Pending batch, grouped by receiver connection. flush writes the batch when no
 * complete line is buffered, when a batch reaches 64 KiB, or on error. Every connection thread
 * ends in a fatal log line, so an error on any one connection stops the process.
 */
#include "network/server.h"

#include <cstdlib>
#include <thread>

#include "base/fatal_on_exception.h"
#include "network/listen_address.h"
#include "network/socket.h"

namespace protolab::network {

Server::Server(int64_t port)
    : listenPort(port), listenAddress_(ListenAddress()), log("[SERVER] ") {}

std::unique_ptr<Server> NewServer(int64_t port) { return std::make_unique<Server>(port); }

void Server::Listen(ReadySignal& readyChan) {
  FatalOnException(log, "listen", [&] {
    Result<Listener> listener = Listener::Open(listenPort, listenAddress_);
    if (!listener.ok()) StandardLogger().Fatal(listener.error().Message());
    log.Print("Listening on port " + std::to_string(listenPort) + "\n");
    // The signal is sent only after the sockets are bound, so anyone waiting on it can dial at
    // once.
    readyChan.Send();
    for (;;) {
      Result<int> fd = listener.value().Accept();
      if (!fd.ok()) log.Fatal("accept connection: " + fd.error().Message());
      // Many connections at once can exhaust threads or memory here.
      FatalOnException(log, "accept connection", [&] { startConnectionThread(fd.value()); });
    }
  });
  std::abort();  // not reached: the loop above ends only through a fatal line
}

void Server::startConnectionThread(int fd) {
  // The connection is shared: connectionPool and other threads' Pending batches can still hold it
  // after this thread ends.
  auto conn = std::make_shared<Connection>(fd);
  std::thread([this, conn] {
    FatalOnException(log, "handle connection", [&] {
      Error err = handleConnection(conn);
      log.Fatal("handle connection: " + err.Message());
    });
  }).detach();
}

Error Server::handleConnection(const std::shared_ptr<Connection>& conn) {
  log.Print("New connection from " + conn->PeerAddress() + "\n");
  Error result;
  if (Error err = processHandshake(conn)) {
    result = err.Wrap("process handshake");
  } else {
    Pending pending;
    for (;;) {
      // Pending lines are flushed only when no complete line is already buffered, just before
      // NextLine may block, so lines that arrived together share one write per receiver.
      Error err = conn->HasLine() ? Error() : flush(pending);
      if (!err) err = parseAndForwardMessage(*conn, pending);
      if (err) {
        // Lines handled before the failing one still go out first, and a
        // failed write of one of them is the error that came first.
        if (Error flushErr = flush(pending)) err = flushErr;
        result = err.Wrap("parse and forward message");
        break;
      }
    }
  }
  conn->Close();
  log.Print("Connection from " + conn->PeerAddress() + " closed\n");
  return result;
}

Error Server::processHandshake(const std::shared_ptr<Connection>& conn) {
  log.Print("Waiting for handshake from " + conn->PeerAddress() + "\n");
  Result<std::string> line = conn->ReadLine();
  if (!line.ok()) return line.error().Wrap("read handshake");
  Result<Message> msg = ParseMessage(line.value());
  if (!msg.ok()) return msg.error().Wrap("parse handshake");
  const Message& handshake = msg.value();
  if (handshake.Type != kHandshake) return Error::New("expected handshake, got " + handshake.Type);
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // An empty name and a name that is already registered are both refused. The check and the
    // insert happen under one lock, so two racing handshakes with the same name cannot both
    // succeed.
    if (handshake.Sender.empty() || connectionPool.count(handshake.Sender) != 0) {
      return Error::New("invalid sender: " + handshake.Sender);
    }
    connectionPool[handshake.Sender] = conn;
  }
  log.Print("Received handshake from " + handshake.Sender + " @ " + conn->PeerAddress() + "\n");
  return Error();
}

Error Server::parseAndForwardMessage(Connection& conn, Pending& pending) {
  Result<std::string_view> line = conn.NextLine();
  if (!line.ok()) return line.error().Wrap("read message");
  Result<Message> parsed = ParseMessage(line.value());
  conn.DoneWithLine();  // a long line's buffer goes before the line is encoded anew
  if (!parsed.ok()) return parsed.error().Wrap("parse message");
  const Message& msg = parsed.value();
  if (msg.Type != kMessage) return Error::New("expected message, got " + msg.Type);
  pending.logs.Add(log, "Received message from " + msg.Sender + " @ " + conn.PeerAddress() + ":\n");
  constexpr size_t kLargeContent = 1 << 16;  // logged straight from the message, not copied
  // The batch is flushed before a large content is printed directly, so the log keeps the order in
  // which lines arrived.
  if (msg.Content.size() < kLargeContent) {
    pending.logs.Add(log, msg.Content + "\n");
  } else {
    pending.logs.Flush();
    log.PrintParts({msg.Content, "\n"});
  }
  std::shared_ptr<Connection> receiver;
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    // The receiver is looked up under the lock and written to outside it; the shared_ptr keeps it
    // alive. An unknown receiver ends the sender's connection.
    auto it = connectionPool.find(msg.Receiver);
    if (it == connectionPool.end()) return Error::New("receiver " + msg.Receiver + " not found");
    receiver = it->second;
  }
  return forwardMessage(msg, receiver, pending);
}

Error Server::forwardMessage(const Message& msg, const std::shared_ptr<Connection>& conn,
                             Pending& pending) {
  pending.logs.Add(log, "Forwarding to " + msg.Receiver + " @ " + conn->PeerAddress() + "\n");
  std::string& lines = pending.LinesFor(conn);
  msg.AppendLine(lines);
  constexpr size_t kFlushAt = 1 << 16;  // bounds what a burst gathers
  // Example: a burst of lines of about 1 KiB each to one receiver is written after at most 64
  // lines.
  if (lines.size() >= kFlushAt || pending.logs.Bytes() >= kFlushAt) return flush(pending);
  return Error();
}

std::string& Server::Pending::LinesFor(const std::shared_ptr<Connection>& receiver) {
  // This is a linear scan in first-use order, and flush later writes the receivers in that same
  // order.
  for (auto& [conn, bytes] : lines) {
    if (conn == receiver) return bytes;
  }
  return lines.emplace_back(receiver, std::string()).second;
}

// Logs first, then each receiver's lines with one write. Everything pending is
// gone afterwards; after a failed write nothing more is written.
Error Server::flush(Pending& pending) {
  pending.logs.Flush();
  Error result;
  for (auto& [conn, bytes] : pending.lines) {
    // After the first failed write, the remaining receivers' bytes are dropped without being
    // written, so the returned error is that first failure.
    if (!bytes.empty() && !result) {
      if (Error err = conn->WriteLine(bytes)) result = err.Wrap("write message");
    }
    bytes.clear();
    constexpr size_t kKeptCapacity = 1 << 16;
    // A buffer that a burst grew past 64 KiB is released, so an idle thread does not keep the
    // large allocation.
    if (bytes.capacity() > kKeptCapacity) std::string().swap(bytes);
  }
  return result;
}

}  // namespace protolab::network
