#include "scenario/scenario.h"

#include <chrono>
#include <memory>
#include <thread>

#include "base/ready_signal.h"

namespace protolab::scenario {

int64_t NewNonce() {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Error InitScenario(network::Network& net, const Logger& log,
                   std::initializer_list<network::Client*> registrationOrder) {
  // Shared with the server thread, which may still be leaving Send after the
  // hand-off completes.
  auto serverReady = std::make_shared<ReadySignal>();
  network::Server* server = net.Server.get();
  std::thread([server, serverReady] { server->Listen(*serverReady); }).detach();
  serverReady->Wait();
  for (network::Client* client : registrationOrder) {
    if (Error err = net.AddClient(*client)) return err.Wrap("add client " + client->Name);
    std::thread([client] { client->Listen(); }).detach();
  }
  log.Print("Waiting for clients to get ready");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  return Error();
}

Error UnknownMessageID(int64_t id) {
  return Error::New("unknown message ID " + std::to_string(id));
}

}  // namespace protolab::scenario
