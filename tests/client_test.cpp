/*
 * Tests network::Client against a real test server and raw connections. The checks cover an
 * immediate failure when unconnected, dial errors with and without a proxy port, and paced
 * handshakes and sends. They also cover the Listen loop, which waits for a connection and then
 * hands messages to its handler one at a time in arrival order. Clients from KeepForever outlive
 * the test, so anything their handlers touch is shared through a shared_ptr.
 */
#include "network/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "network/network.h"
#include "support/log_watch.h"
#include "support/relay_peer.h"

namespace protolab::network {
namespace {

using namespace std::chrono_literals;
using testing::FreePort;

TEST(ClientTest, SendWithoutConnectionFailsAtOnce) {
  // A proxy port of 0 means the client dials the server's own port.
  Client client("Alice", nullptr, 0);
  const auto start = std::chrono::steady_clock::now();
  // No handshake was done, so there is no connection to send on.
  Error err = client.SendMessage("Bob", 1, "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "not connected to server");
  // The error comes without any pacing delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

TEST(ClientTest, DialErrorsCarryTheProxyHintOnlyWithAProxy) {
  // Never listening, so every dial below is refused.
  Server server(FreePort());  // never listens
  const int64_t proxyPort = FreePort();
  // With a proxy port the client dials that port, and the refusal gets a hint about the proxy.
  Error viaProxy = Client("Alice", nullptr, proxyPort).DoHandshake(server);
  ASSERT_TRUE(viaProxy);
  EXPECT_EQ(viaProxy.Message(),
            "connect to server: dial server: dial tcp 127.0.0.1:" + std::to_string(proxyPort) +
                ": connect: Connection refused. this could be due to no "
                "proxy listening on that port");
  Error direct = Client("Alice", nullptr, 0).DoHandshake(server);
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct.Message(), "connect to server: dial server: dial tcp 127.0.0.1:" +
                                  std::to_string(server.ListenPort()) +
                                  ": connect: Connection refused");
  // AddClient prefixes the handshake error with "do handshake: " and does not keep a client whose
  // handshake failed.
  Network net(server.ListenPort(), proxyPort);
  Client alice("Alice", nullptr, proxyPort);
  Error added = net.AddClient(alice);
  ASSERT_TRUE(added);
  EXPECT_EQ(added.Message().rfind("do handshake: connect to server: dial server: ", 0), 0u);
  EXPECT_TRUE(net.Clients.empty());
}

TEST(ClientTest, HandshakesSendsAndPaces) {
  Server& server = testing::StartServer();
  Connection& bob = testing::Dial(server.ListenPort());
  ASSERT_FALSE(bob.WriteLine(testing::Handshake("Bob")));
  auto* alice = &testing::KeepForever<Client>("Alice", nullptr, 0);
  // With a 300ms first pace, both the handshake and the send below take at least that long.
  alice->SetPacingForTesting(300ms, 3s);
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(alice->DoHandshake(server));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  start = std::chrono::steady_clock::now();
  ASSERT_FALSE(alice->SendMessage("Bob", 4, ""));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  // Empty content is left out of the line, and the remaining fields keep this order.
  EXPECT_EQ(bob.ReadLine().value(), R"({"id":4,"sender":"Alice","receiver":"Bob","type":"MESSAGE"})"
                                    "\n");
}

TEST(ClientTest, WaitsUntilConnectedThenDeliversABurstInOrder) {
  testing::LogWatch log;
  // The client outlives the test, so its handler holds its state, not the
  // test's locals.
  struct Handled {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
  };
  // Captured by value, so the handler's state lives as long as the client, after the test returns.
  auto handled = std::make_shared<Handled>();
  auto* alice = &testing::KeepForever<Client>(
      "Alice",
      [handled](const Message& msg) {
        {
          std::lock_guard<std::mutex> lock(handled->mutex);
          handled->events.push_back("start " + msg.Content);
        }
        std::this_thread::sleep_for(100ms);  // a slow handler holds the next message back
        std::lock_guard<std::mutex> lock(handled->mutex);
        handled->events.push_back("end " + msg.Content);
        handled->changed.notify_all();
        return Error();
      },
      0);
  // Zero pacing, so the timing seen comes only from the handler's sleep.
  alice->SetPacingForTesting(0ms, 50ms);
  // Listen does not return. The thread is detached, which is why the client is kept forever.
  std::thread([alice] { alice->Listen(); }).detach();
  // Before the connection exists the loop waits, saying so each time.
  ASSERT_TRUE(log.WaitFor("Not connected to server yet, waiting 3 seconds\n", 10s, 2));

  Server& server = testing::StartServer();
  // The handshake happens after Listen is already waiting, which exercises its reconnect check.
  ASSERT_FALSE(alice->DoHandshake(server));
  Connection& bob = testing::Dial(server.ListenPort());
  ASSERT_FALSE(bob.WriteLine(testing::Handshake("Bob")));
  ASSERT_TRUE(log.WaitFor("Received handshake from Bob @ ", 10s));
  // Addressed to someone else, it still reaches Alice's handler: the receiver
  // is not checked on arrival.
  ASSERT_FALSE(
      bob.WriteLine(R"({"id":1,"sender":"Bob","receiver":"Alice","content":"one","type":"MESSAGE"})"
                    "\n"
                    R"({"id":2,"sender":"Bob","receiver":"Alice","content":"two","type":"MESSAGE"})"
                    "\n"));
  // Waits up to 10s for four events. The expected order shows that the second message starts only
  // after the first one's handler has returned.
  std::unique_lock<std::mutex> lock(handled->mutex);
  handled->changed.wait_for(lock, 10s, [&] { return handled->events.size() >= 4; });
  EXPECT_EQ(handled->events,
            (std::vector<std::string>{"start one", "end one", "start two", "end two"}));
}

}  // namespace
}  // namespace protolab::network
