/*
 * Connects a named party to the relay and moves its messages. DoHandshake dials either the proxy
 * port or the server's listen port, stores the connection in an atomic shared pointer and sends a
 * handshake carrying the name. SendMessage and the receive loop both load that pointer, so nothing
 * can be sent and the loop keeps waiting until it is stored. Each send marshals one line, writes
 * it under the connection's write lock and then pauses. The receive loop parses each line and
 * passes it to the callback, and any read, parse, type or callback error ends it through a fatal
 * log line.
 */
#include "network/client.h"

#include <cstdlib>
#include <thread>

#include "base/fatal_on_exception.h"
#include "network/socket.h"

namespace protolab::network {
namespace {

std::string UpperCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Name is declared before log, so it is already initialized from the moved parameter when the
// prefix is built, such as "[CLIENT BOB] " for "bob".
Client::Client(std::string name, Callback callback, int64_t port)
    : Name(std::move(name)),
      proxyPort(port),
      log("[CLIENT " + UpperCase(Name) + "] "),
      messageCallback(std::move(callback)) {}

std::unique_ptr<Client> NewClient(std::string name, Client::Callback messageCallback,
                                  int64_t proxyPort) {
  return std::make_unique<Client>(std::move(name), std::move(messageCallback), proxyPort);
}

void Client::SetPacingForTesting(std::chrono::nanoseconds sendPause,
                                 std::chrono::nanoseconds notConnectedWait) {
  sendPause_ = sendPause;
  notConnectedWait_ = notConnectedWait;
}

Result<std::shared_ptr<Connection>> Client::connect(const Server& server) {
  // A nonzero proxyPort overrides the server's port: with proxyPort 9000 and a server on 8000 the
  // client dials 9000.
  const int64_t port = proxyPort != 0 ? proxyPort : server.ListenPort();
  log.Print("Connecting to server " + std::to_string(port) + "\n");
  Result<int> fd = DialLocal(port);
  if (!fd.ok()) {
    if (proxyPort != 0) {
      return Error::New("dial server: " + fd.error().Message() +
                        ". this could be due to no proxy listening on that port");
    }
    return fd.error().Wrap("dial server");
  }
  return std::make_shared<Connection>(fd.value());
}

Error Client::DoHandshake(const Server& server) {
  Result<std::shared_ptr<Connection>> conn = connect(server);
  if (!conn.ok()) return conn.error().Wrap("connect to server");
  // The connection is stored before the handshake is written, so a failed write still leaves it in
  // place for senders and the receive loop.
  serverConn.store(conn.value());
  Message handshake;
  handshake.Sender = Name;
  handshake.Type = kHandshake;
  return sendMessage(*conn.value(), handshake);
}

Error Client::SendMessage(const std::string& receiverName, int64_t ID, const std::string& content) {
  std::shared_ptr<Connection> conn = serverConn.load();
  if (!conn) return Error::New("not connected to server");
  Message msg;
  msg.ID = ID;
  msg.Sender = Name;
  msg.Receiver = receiverName;
  msg.Content = content;
  msg.Type = kMessage;
  return sendMessage(*conn, msg);
}

Error Client::sendMessage(Connection& conn, const Message& msg) {
  Result<std::string> line = msg.Marshal();
  if (!line.ok()) return line.error().Wrap("marshal message");
  if (Error err = conn.WriteLine(line.value())) return err.Wrap("write message");
  std::this_thread::sleep_for(sendPause_);  // pacing, outside the write lock
  return Error();
}

void Client::Listen() {
  FatalOnException(log, "receive messages", [this] { receiveLoop(); });
  std::abort();  // not reached: the loop ends only through a fatal line
}

void Client::receiveLoop() {
  log.Print("Listening for messages\n");
  for (;;) {
    std::shared_ptr<Connection> conn = serverConn.load();
    if (!conn) {
      log.Print("Not connected to server yet, waiting 3 seconds\n");
      std::this_thread::sleep_for(notConnectedWait_);
      continue;
    }
    Result<std::string_view> line = conn->NextLine();
    if (!line.ok()) log.Fatal("read message: " + line.error().Message());
    Result<Message> parsed = ParseMessage(line.value());
    // ParseMessage copies the fields out of the view first, because DoneWithLine may free the
    // buffer the view points into.
    conn->DoneWithLine();
    if (!parsed.ok()) log.Fatal("parse message: " + parsed.error().Message());
    const Message& msg = parsed.value();
    // A handshake or any other non-message type arriving here ends the process.
    if (msg.Type != kMessage) log.Fatal("expected message, got " + msg.Type);
    log.Print("Received message from " + msg.Sender + ":\n");
    log.Print(msg.Content + "\n");
    if (messageCallback) {
      if (Error err = messageCallback(msg)) log.Fatal("message callback: " + err.Message());
    }
  }
}

}  // namespace protolab::network
