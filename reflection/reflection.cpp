/*
 * Runs a challenge and response between Alice and Bob under one shared key. Start has Alice send
 * her clock nonce as message 1. Whoever gets a message 1 answers with message 2, carrying the
 * PseudoMAC of that content. Alice checks a message 2 against the MAC of her own nonce.
 * LoadSettings may replace the key, and bobCreatedMAC, set when Bob handles a message 1, picks
 * which success line Alice prints.
 */
#include "reflection/reflection.h"

#include "scenario/settings.h"
#include "util/util.h"

namespace protolab::reflection {
namespace {

// Built-in default that LoadSettings overwrites when its variable is set; the key form allows only
// 32 lowercase hexadecimal characters.
std::string sharedKey = "0e40b8fa273766193f547d0e049006a1";
// Atomic because Bob's handler writes it and Alice's reads it, each on its own client receive
// thread started by InitScenario.
std::atomic<bool> bobCreatedMAC{false};

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return scenario::NewParty<alice>("Alice", sendPort);
}

std::unique_ptr<bob> newBob(int64_t sendPort) { return scenario::NewParty<bob>("Bob", sendPort); }

// Both parties answer a challenge the same way.
Error AnswerChallenge(network::Client& client, const std::string& receiver,
                      const std::string& challenge) {
  Result<std::string> mac = util::PseudoMAC(challenge, sharedKey);
  if (!mac.ok()) return mac.error().Wrap("create mac");
  return client.SendMessage(receiver, 2, mac.value());
}

}  // namespace

Error LoadSettings() {
  return scenario::LoadSettings(
      {{"PROTOLAB_REFLECTION_SHARED_KEY", &sharedKey, scenario::Setting::Form::kKeyText}});
}

ReflectionProtocol::ReflectionProtocol(int64_t serverPort, int64_t proxyPort)
    : log("[REFLECTION PROTOCOL] ") {
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  alice = newAlice(sendPort);
  bob = newBob(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
}

std::unique_ptr<ReflectionProtocol> NewReflectionProtocol(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<ReflectionProtocol>(serverPort, proxyPort);
}

Error ReflectionProtocol::Init() {
  return scenario::InitScenario(*net, log, {alice->Client.get(), bob->Client.get()});
}

Error ReflectionProtocol::Start() {
  alice->nonce = scenario::NewNonce();
  // The nonce is stored before sending, so Alice's handler, running on her receive thread,
  // compares against the value that went out.
  return alice->Client->SendMessage("Bob", 1, std::to_string(alice->nonce.load()));
}

Error alice::messageCallback(const network::Message& msg) {
  switch (msg.ID) {
    case 1:
      // Alice answers any message 1 by MACing its content and always sends the answer to Bob,
      // whoever the message came from.
      return AnswerChallenge(*Client, "Bob", msg.Content);
    case 2: {
      Result<std::string> mac = util::PseudoMAC(std::to_string(nonce.load()), sharedKey);
      if (!mac.ok()) return mac.error().Wrap("create mac");
      if (mac.value() != msg.Content) return Error::New("invalid mac");
      // The check above passes whenever the content equals the MAC of Alice's nonce, whoever
      // computed it; this line only reports whether Bob's handler has ever seen a message 1.
      StandardLogger().Print(bobCreatedMAC ? "Alice and Bob are authenticated!"
                                           : "Alice and Bob are authenticated without Bob "
                                             "creating a MAC! How is that possible?");
      return Error();
    }
    default:
      return scenario::UnknownMessageID(msg.ID);
  }
}

Error bob::messageCallback(const network::Message& msg) {
  if (msg.ID != 1) return scenario::UnknownMessageID(msg.ID);
  bobCreatedMAC = true;  // before the MAC, so it stays set even if that fails
  return AnswerChallenge(*Client, "Alice", msg.Content);
}

}  // namespace protolab::reflection
