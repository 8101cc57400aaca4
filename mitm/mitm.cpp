/*
 * Runs a three-party key exchange. Start has Alice ask Trent for a key between two named holders
 * (ID 1), and Trent replies to Alice with the secret key encrypted under each holder's key (ID 2).
 * Alice forwards the second part to Bob (ID 3), and Bob answers Alice with a greeting encrypted
 * under the secret key (ID 4). The keys, secret and flag text are module state that LoadSettings
 * may replace. bobKnows records whether Bob's callback ever ran, and Alice prints the flag text on
 * ID 4 only if it never did.
 */
#include "mitm/mitm.h"

#include <atomic>

#include "scenario/fields.h"
#include "scenario/settings.h"
#include "util/util.h"

namespace protolab::mitm {
namespace {

// Alice's and Bob's keys are handed to their parties at construction, which Run does after
// LoadSettings. Trent's callback looks holders up in this map directly.
std::map<std::string, std::string> keys = {{"Alice", "51340adc8d845b6cddc869a0c84baf87"},
                                           {"Bob", "17c0106be656f7bd3c830d1f06338c44"},
                                           {"Eve", "59912585ecaaa186ec334077f73dd355"}};
std::string secretKey = "50db93c9e5ed9cb1f9f6f8bd79946b18";
// Atomic because Bob's callback sets it and Alice's reads it.
std::atomic<bool> bobKnows{false};
std::string flagText = "flag{man_in_the_middle_won}";

std::unique_ptr<trent> newTrent(int64_t sendPort) {
  return scenario::NewParty<trent>("Trent", sendPort, keys);
}

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return scenario::NewParty<alice>("Alice", sendPort, keys.at("Alice"));
}

std::unique_ptr<bob> newBob(int64_t sendPort) {
  return scenario::NewParty<bob>("Bob", sendPort, keys.at("Bob"));
}

}  // namespace

Error LoadSettings() {
  using Form = scenario::Setting::Form;
  // Pointers to the map entries and globals let each setting overwrite its default in place.
  return scenario::LoadSettings(
      {{"PROTOLAB_MITM_KEY_ALICE", &keys["Alice"], Form::kKeyText},
       {"PROTOLAB_MITM_KEY_BOB", &keys["Bob"], Form::kKeyText},
       {"PROTOLAB_MITM_KEY_EVE", &keys["Eve"], Form::kKeyText},
       {"PROTOLAB_MITM_SECRET_KEY", &secretKey, Form::kKeyText},
       scenario::FlagSetting("PROTOLAB_MITM_FLAG", &flagText, Form::kFlagText, "mitm")});
}

MitmProtocol::MitmProtocol(int64_t serverPort, int64_t proxyPort) : log("[MITM PROTOCOL] ") {
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  trent = newTrent(sendPort);
  alice = newAlice(sendPort);
  bob = newBob(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
}

std::unique_ptr<MitmProtocol> NewMitmProtocol(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<MitmProtocol>(serverPort, proxyPort);
}

Error MitmProtocol::Init() {
  return scenario::InitScenario(*net, log,
                                {alice->Client.get(), bob->Client.get(), trent->Client.get()});
}

Error MitmProtocol::Start() { return alice->Client->SendMessage("Trent", 1, "Alice,Bob"); }

Error trent::messageCallback(const network::Message& msg) {
  if (msg.ID != 1) return scenario::UnknownMessageID(msg.ID);
  auto holders = scenario::CutAtFirstComma(msg.Content);
  // The content is split only once, so "Alice,Bob,Eve" gives the holder "Bob,Eve", which is then
  // refused as unknown.
  if (!holders) return Error::New("invalid message");
  const auto& [keyHolderA, keyHolderB] = *holders;
  auto keyA = keys.find(keyHolderA);
  if (keyA == keys.end()) return Error::New("unknown key holder " + keyHolderA);
  auto keyB = keys.find(keyHolderB);
  if (keyB == keys.end()) return Error::New("unknown key holder " + keyHolderB);
  Result<std::string> encryptedKeyA = util::Encrypt(secretKey, keyA->second);
  if (!encryptedKeyA.ok()) return encryptedKeyA.error().Wrap("encrypt key");
  Result<std::string> encryptedKeyB = util::Encrypt(secretKey, keyB->second);
  if (!encryptedKeyB.ok()) return encryptedKeyB.error().Wrap("encrypt key");
  // Always to Alice, whoever asked and whichever holders were named.
  return Client->SendMessage("Alice", 2, encryptedKeyA.value() + "," + encryptedKeyB.value());
}

Error alice::messageCallback(const network::Message& msg) {
  switch (msg.ID) {
    case 2: {
      auto fields = scenario::CutAtFirstComma(msg.Content);
      if (!fields) return Error::New("invalid message");
      // Alice drops the first part, which was encrypted under her own key, and gives Bob the two
      // names and only the part encrypted under the second holder's key.
      return Client->SendMessage("Bob", 3, "Trent,Alice," + fields->second);
    }
    case 4:
      StandardLogger().Print(bobKnows ? "Alice and Bob can now exchange encrypted messages. This "
                                        "can never happen without Bob knowing of it!"
                                      : flagText);
      return Error();
    default:
      return scenario::UnknownMessageID(msg.ID);
  }
}

Error bob::messageCallback(const network::Message& msg) {
  bobKnows = true;  // first, whatever the message turns out to be
  if (msg.ID != 3) return scenario::UnknownMessageID(msg.ID);
  // The greeting is encrypted under the secret key handed out in Trent's step, not under Bob's own
  // key.
  Result<std::string> encrypted = util::Encrypt("Hello, Alice", secretKey);
  if (!encrypted.ok()) return encrypted.error().Wrap("encrypt key");
  return Client->SendMessage("Alice", 4, encrypted.value());
}

}  // namespace protolab::mitm
