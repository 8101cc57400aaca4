/*
 * Runs a four-message key exchange between Alice and Bob, and one handler serves both parties.
 * Start sends message 1, "Alice,<nonce>". The receiver answers with message 2: the nonce field
 * plus the new key, encrypted under the long-term key. The next step decrypts that and returns the
 * nonce under the new key as message 3, and message 4 carries a fresh nonce. The atomic
 * bobReceivedMessage, set by Bob's callback before it handles anything, chooses the line printed
 * at the end.
 */
#include "andrew/andrew.h"

#include "scenario/fields.h"
#include "scenario/settings.h"
#include "util/util.h"

namespace protolab::andrew {
namespace {

// Long-term key both parties encrypt message 2 with; LoadSettings may overwrite it before the
// parties are built.
std::string sharedKey = "2e5026894847fd2d2b61744963993bda";
// Key handed over inside message 2 and used for message 3.
std::string newSharedKey = "9be5f564e0781af4fb05def8e2b72bb1";
// Set by Bob's callback on every message it gets and never cleared, so it stays true for the rest
// of the run.
std::atomic<bool> bobReceivedMessage{false};
std::string flagText = "flag{slke_overturned}";

const char kSuccess[] = "Alice and Bob are now authenticated!";

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return scenario::NewParty<alice>("Alice", sendPort);
}

std::unique_ptr<bob> newBob(int64_t sendPort) {
  auto party = scenario::NewParty<bob>("Bob", sendPort);
  // Bob's nonce is fixed at construction, while Alice's is drawn anew in each Start.
  party->nonce = scenario::NewNonce();
  return party;
}

// The steps both parties take; peer is the other party's name.
Error Handle(network::Client& client, const char* peer, std::atomic<int64_t>& nonce, bool isBob,
             const network::Message& msg) {
  switch (msg.ID) {
    case 1: {
      // Message 1 must be "name,nonce"; content without a comma is rejected before anything is
      // encrypted.
      auto fields = scenario::CutAtFirstComma(msg.Content);
      if (!fields) return Error::New("invalid message");
      // For content "Alice,42" this encrypts "42,<new key>" under the long-term key.
      Result<std::string> encrypted = util::Encrypt(fields->second + "," + newSharedKey, sharedKey);
      if (!encrypted.ok()) return encrypted.error().Wrap("encrypt");
      return client.SendMessage(peer, 2, encrypted.value());
    }
    case 2: {
      Result<std::string> decrypted = util::Decrypt(msg.Content, sharedKey);
      if (!decrypted.ok()) return decrypted.error().Wrap("decrypt");
      // Cutting at the first comma works because the key, as loaded by kKeyText settings, sits
      // after the nonce. "42,<new key>" gives first "42".
      auto fields = scenario::CutAtFirstComma(decrypted.value());
      if (!fields) return Error::New("invalid message");
      // Only the nonce goes back, now under the new key, which shows the sender of message 2 holds
      // it.
      Result<std::string> encrypted = util::Encrypt(fields->first, newSharedKey);
      if (!encrypted.ok()) return encrypted.error().Wrap("encrypt");
      return client.SendMessage(peer, 3, encrypted.value());
    }
    case 3:
      // The fresh nonce is stored in the receiving party's own atomic before being sent as decimal
      // text.
      nonce = scenario::NewNonce();
      return client.SendMessage(peer, 4, std::to_string(nonce.load()));
    case 4:
      // Prints the success line when the handler runs for Bob, or when Bob's callback has ever
      // run. Only Alice receiving message 4 while Bob never got any message prints the flag text.
      StandardLogger().Print(isBob || bobReceivedMessage ? kSuccess : flagText);
      return Error();
    default:
      return scenario::UnknownMessageID(msg.ID);
  }
}

}  // namespace

Error LoadSettings() {
  return scenario::LoadSettings(
      {{"PROTOLAB_SLKE_SHARED_KEY", &sharedKey, scenario::Setting::Form::kKeyText},
       {"PROTOLAB_SLKE_NEW_SHARED_KEY", &newSharedKey, scenario::Setting::Form::kKeyText},
       scenario::FlagSetting("PROTOLAB_SLKE_FLAG", &flagText, scenario::Setting::Form::kFlagText,
                             "slke")},
      {{"PROTOLAB_SLKE_SHARED_KEY", "PROTOLAB_SLKE_NEW_SHARED_KEY"}});
}

AndrewProtocol::AndrewProtocol(int64_t serverPort, int64_t proxyPort) : log("[SLKE PROTOCOL] ") {
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  alice = newAlice(sendPort);
  bob = newBob(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
}

std::unique_ptr<AndrewProtocol> NewAndrewProtocol(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<AndrewProtocol>(serverPort, proxyPort);
}

Error AndrewProtocol::Init() {
  return scenario::InitScenario(*net, log, {alice->Client.get(), bob->Client.get()});
}

Error AndrewProtocol::Start() {
  // Each Start overwrites Alice's nonce before message 1 carries it.
  alice->nonce = scenario::NewNonce();
  return alice->Client->SendMessage("Bob", 1, "Alice," + std::to_string(alice->nonce.load()));
}

Error alice::messageCallback(const network::Message& msg) {
  return Handle(*Client, "Bob", nonce, false, msg);
}

Error bob::messageCallback(const network::Message& msg) {
  bobReceivedMessage = true;  // first, whatever the message turns out to be
  return Handle(*Client, "Alice", nonce, true, msg);
}

}  // namespace protolab::andrew
