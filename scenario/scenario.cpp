#include "scenario/scenario.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "base/ready_signal.h"

namespace protolab::scenario {

int64_t NewNonce() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Starts a detached thread; a failure to create it (the system is out of
// threads or memory) comes back as an error value.
template <typename Body>
Error StartThread(Body body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return Error::New(e.what());
  }
  return Error();
}

}  // namespace

Error InitScenario(network::Network& net, const Logger& log,
                   std::initializer_list<network::Client*> registrationOrder) {
  // Shared with the server thread, which may still be leaving Send after the
  // hand-off completes.
  auto serverReady = std::make_shared<ReadySignal>();
  network::Server* server = net.Server.get();
  if (Error err = StartThread([server, serverReady] { server->Listen(*serverReady); })) {
    return err.Wrap("start server");
  }
  serverReady->Wait();
  for (network::Client* client : registrationOrder) {
    if (Error err = net.AddClient(*client)) return err.Wrap("add client " + client->Name);
    if (Error err = StartThread([client] { client->Listen(); })) {
      return err.Wrap("start receive loop of " + client->Name);
    }
  }
  log.Print("Waiting for clients to get ready");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return Error();
}

Error UnknownMessageID(int64_t id) {
  return Error::New("unknown message ID " + std::to_string(id));
}

}  // namespace protolab::scenario
