/*
 * Bob authenticates Alice with Trent's help in five messages. Alice sends her name (1) and Bob
 * answers with his nonce in clear (2). Alice encrypts the nonce under her key (3). Bob sends
 * "sender,ciphertext" under his key to Trent (4). Trent decrypts it, looks up the named party's
 * key, decrypts the nonce and returns "name,nonce" under Bob's key (5), and Bob checks both
 * fields. Trent refers to the keys map itself, while Alice and Bob hold their own key strings
 * taken at construction. So LoadSettings must run before the protocol is built for all three to
 * agree.
 */
#include "authentication/authentication.h"

#include "scenario/fields.h"
#include "scenario/settings.h"
#include "util/util.h"

namespace protolab::authentication {
namespace {

// Key table by party name; LoadSettings writes into these entries through the pointers operator[]
// yields.
std::map<std::string, std::string> keys = {{"Alice", "3c4dd73e1c9e5471d9dd45a1ec2cb52a"},
                                           {"Bob", "ee78fff9fc5469f909016c6c2d33377b"}};
std::string flagText = "flag{alice_never_encrypted_a_bit}";
// Becomes true once Alice's callback encrypts anything and is never reset, so it covers the whole
// run.
std::atomic<bool> aliceEncrypted{false};

std::unique_ptr<trent> newTrent(int64_t sendPort) {
  return scenario::NewParty<trent>("Trent", sendPort, keys);
}

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return scenario::NewParty<alice>("Alice", sendPort, keys.at("Alice"));
}

std::unique_ptr<bob> newBob(int64_t sendPort) {
  const int64_t nonce = scenario::NewNonce();  // taken first
  return scenario::NewParty<bob>("Bob", sendPort, nonce, keys.at("Bob"));
}

// Used when a decrypted text has no comma to split into name and nonce.
Error InvalidCombination(const std::string& decrypted) {
  return Error::New("parse name and nonce: " + decrypted +
                    " is not a valid name/nonce combination");
}

}  // namespace

Error LoadSettings() {
  return scenario::LoadSettings(
      {{"PROTOLAB_AUTHENTICATION_KEY_ALICE", &keys["Alice"], scenario::Setting::Form::kKeyText},
       {"PROTOLAB_AUTHENTICATION_KEY_BOB", &keys["Bob"], scenario::Setting::Form::kKeyText},
       scenario::FlagSetting("PROTOLAB_AUTHENTICATION_FLAG", &flagText,
                             scenario::Setting::Form::kStrictFlagText, "authentication")},
      {{"PROTOLAB_AUTHENTICATION_KEY_ALICE", "PROTOLAB_AUTHENTICATION_KEY_BOB"}});
}

AuthenticationProtocol::AuthenticationProtocol(int64_t serverPort, int64_t proxyPort)
    : log("[AUTHENTICATION PROTOCOL] ") {
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  trent = newTrent(sendPort);
  alice = newAlice(sendPort);
  bob = newBob(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
}

std::unique_ptr<AuthenticationProtocol> NewAuthenticationProtocol(int64_t serverPort,
                                                                  int64_t proxyPort) {
  return std::make_unique<AuthenticationProtocol>(serverPort, proxyPort);
}

Error AuthenticationProtocol::Init() {
  return scenario::InitScenario(*net, log,
                                {alice->Client.get(), bob->Client.get(), trent->Client.get()});
}

Error AuthenticationProtocol::Start() {
  // Message 1 carries only Alice's client name, unencrypted.
  return alice->Client->SendMessage("Bob", 1, alice->Client->Name);
}

Error bob::messageCallback(const network::Message& msg) {
  switch (msg.ID) {
    case 1:
      // The nonce goes out as decimal text, in the clear.
      return Client->SendMessage("Alice", 2, std::to_string(nonce));
    case 3: {
      // The sender's name comes from the message envelope, not its content, e.g.
      // "Alice,<ciphertext of the nonce>".
      Result<std::string> encrypted = util::Encrypt(msg.Sender + "," + msg.Content, key);
      if (!encrypted.ok()) return encrypted.error().Wrap("encrypt name and nonce");
      return Client->SendMessage("Trent", 4, encrypted.value());
    }
    case 5: {
      Result<std::string> decrypted = util::Decrypt(msg.Content, key);
      if (!decrypted.ok()) return decrypted.error().Wrap("decrypt name and nonce");
      auto fields = scenario::CutAtFirstComma(decrypted.value());
      if (!fields) return InvalidCombination(decrypted.value());
      const auto& [name, receivedNonce] = *fields;
      // Compared as text, so "042" does not match a nonce of 42.
      if (receivedNonce != std::to_string(nonce)) {
        return Error::New("nonce mismatch (expected " + std::to_string(nonce) + ", got " +
                          receivedNonce + ")");
      }
      if (name != "Alice") return Error::New("name mismatch (expected Alice, got " + name + ")");
      // A fresh nonce means a second message 5 carrying the same nonce now fails the comparison
      // above.
      nonce = scenario::NewNonce();
      StandardLogger().Print("Bob is successfully authenticated to " + name + "\n");
      // Success is printed first; the flag follows only if Alice never encrypted.
      showFlagIfSolved();
      return Error();
    }
    default:
      return scenario::UnknownMessageID(msg.ID);
  }
}

Error alice::messageCallback(const network::Message& msg) {
  if (msg.ID != 2) return scenario::UnknownMessageID(msg.ID);
  Result<std::string> encrypted = util::Encrypt(msg.Content, key);
  if (!encrypted.ok()) return encrypted.error().Wrap("encrypt nonce");
  // Set only after encryption succeeded, before message 3 is sent.
  aliceEncrypted = true;
  return Client->SendMessage("Bob", 3, encrypted.value());
}

Error trent::messageCallback(const network::Message& msg) {
  if (msg.ID != 4) return scenario::UnknownMessageID(msg.ID);
  // Message 4 is expected under Bob's key, as Bob builds it in his case 3.
  const std::string& bobKey = keys.at("Bob");
  Result<std::string> decrypted = util::Decrypt(msg.Content, bobKey);
  if (!decrypted.ok()) return decrypted.error().Wrap("decrypt name and nonce");
  auto fields = scenario::CutAtFirstComma(decrypted.value());
  if (!fields) return InvalidCombination(decrypted.value());
  const auto& [name, encryptedNonce] = *fields;
  auto entry = keys.find(name);
  const std::string nameKey = entry != keys.end() ? entry->second : "";  // no entry: empty key
  // The inner nonce is decrypted with the key of whichever name the decrypted text carries.
  Result<std::string> decryptedNonce = util::Decrypt(encryptedNonce, nameKey);
  if (!decryptedNonce.ok()) return decryptedNonce.error().Wrap("decrypt nonce");
  // The result is "name,plain nonce" under Bob's key, which Bob's case 5 splits and compares.
  Result<std::string> encrypted = util::Encrypt(name + "," + decryptedNonce.value(), bobKey);
  if (!encrypted.ok()) return encrypted.error().Wrap("encrypt nonce");
  return Client->SendMessage("Bob", 5, encrypted.value());
}

void showFlagIfSolved() {
  // Any encryption by Alice during the run suppresses the flag.
  if (aliceEncrypted) return;
  WriteStdout("Congratulations, you solved the challenge!\n" + flagText + "\n");
}

}  // namespace protolab::authentication
