/*
 * Runs a three-message signed-nonce exchange between Alice and Bob, who share one handler, Handle;
 * each party's messageCallback calls it with a Role describing its own side. Start has Bob send
 * his nonce as message 1. The receiver of 1 answers with a signed message 2, the receiver of 2
 * draws a fresh nonce and answers with a signed message 3, and the receiver of 3 verifies it with
 * the peer's public key. Public keys live in file-level variables set when the parties are built,
 * and bobSentMessageThree picks the line printed after verification.
 */
#include "threepass/threepass.h"

#include "scenario/fields.h"
#include "scenario/settings.h"

namespace protolab::threepass {
namespace {

util::PublicKey alicePublicKey;
util::PublicKey bobPublicKey;
// Set only by Bob's handler when it is about to send a message 3; read when a message 3 has been
// verified.
std::atomic<bool> bobSentMessageThree{false};
// Printed instead of the success line; LoadSettings can replace it from the PROTOLAB_SLA_FLAG
// setting.
std::string flagText = "flag{sla_unmasked}";

// One party as the shared handler sees it.
struct Role {
  // All members refer into the party object, so a Role is built as a temporary for a single Handle
  // call.
  const std::string& own;
  const char* peer;
  std::atomic<int64_t>& nonce;
  const util::PrivateKey& privateKey;
  const util::PublicKey& peerPublicKey;
  network::Client& client;
  bool isBob;
};

// A key generation failure goes to the fatal logger; otherwise the public half is written through
// the out parameter.
util::PrivateKey MakeKeys(util::PublicKey& publicKey) {
  Result<util::KeyPair> pair = util::GenerateKeyPair();
  if (!pair.ok()) StandardLogger().Fatal("generate key: " + pair.error().Message());
  publicKey = pair.value().publicKey;
  return pair.value().privateKey;
}

// Nonce first, then client, then the key pair, whose public half goes to the
// package state.
template <typename Party>
std::unique_ptr<Party> newSigningParty(const char* name, int64_t sendPort,
                                       util::PublicKey& publicKey) {
  const int64_t nonce = scenario::NewNonce();
  auto party = scenario::NewParty<Party>(name, sendPort, nonce);
  party->privateKey = MakeKeys(publicKey);
  return party;
}

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return newSigningParty<alice>("Alice", sendPort, alicePublicKey);
}

std::unique_ptr<bob> newBob(int64_t sendPort) {
  return newSigningParty<bob>("Bob", sendPort, bobPublicKey);
}

// Each signed text is "nonce,nonce,name" followed by "," and its signature. With Alice's nonce 5,
// Bob's 7 and a fresh 9: Bob sends "7", Alice sends "5,7,Bob,sig", Bob sends "9,5,Bob,sig", and
// Alice verifies "9,5,Bob".
Error Handle(const Role& role, const network::Message& msg) {
  switch (msg.ID) {
    case 1: {
      const std::string text =
          std::to_string(role.nonce.load()) + "," + msg.Content + "," + role.peer;
      const std::string signature = util::Sign(text, role.privateKey);
      return role.client.SendMessage(role.peer, 2, text + "," + signature);
    }
    case 2: {
      auto fields = scenario::CutAtFirstComma(msg.Content);
      if (!fields) return Error::New("invalid message");
      // Replaces this party's stored nonce before it is signed into message 3.
      role.nonce = scenario::NewNonce();
      const std::string text =
          std::to_string(role.nonce.load()) + "," + fields->first + "," + role.own;
      const std::string signature = util::Sign(text, role.privateKey);
      if (role.isBob) bobSentMessageThree = true;  // after signing, before sending
      return role.client.SendMessage(role.peer, 3, text + "," + signature);
    }
    case 3: {
      const std::vector<std::string> fields = scenario::SplitAtEveryComma(msg.Content);
      // Three signed fields plus the signature; any other count is rejected before verifying.
      if (fields.size() != 4) return Error::New("invalid message");
      const std::string text = fields[0] + "," + fields[1] + "," + fields[2];
      Result<bool> valid = util::Verify(text, fields[3], role.peerPublicKey);
      if (!valid.ok()) return valid.error().Wrap("verify");
      if (!valid.value()) return Error::New("invalid signature");
      // Bob's side always prints success; Alice's does so only if Bob's handler has already
      // reached the point of sending a message 3.
      const bool success = role.isBob || bobSentMessageThree;
      StandardLogger().Print(success ? "Alice and Bob are now authenticated!" : flagText);
      return Error();
    }
    default:
      return scenario::UnknownMessageID(msg.ID);
  }
}

}  // namespace

Error LoadSettings() {
  return scenario::LoadSettings({scenario::FlagSetting("PROTOLAB_SLA_FLAG", &flagText,
                                                       scenario::Setting::Form::kFlagText, "sla")});
}

ThreepassProtocol::ThreepassProtocol(int64_t serverPort, int64_t proxyPort)
    : log("[SLA PROTOCOL] ") {
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  alice = newAlice(sendPort);
  bob = newBob(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
}

std::unique_ptr<ThreepassProtocol> NewThreepassProtocol(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<ThreepassProtocol>(serverPort, proxyPort);
}

Error ThreepassProtocol::Init() {
  return scenario::InitScenario(*net, log, {alice->Client.get(), bob->Client.get()});
}

Error ThreepassProtocol::Start() {
  // Bob's current nonce becomes the content that case 1 of Handle places second in its signed
  // text.
  return bob->Client->SendMessage("Alice", 1, std::to_string(bob->nonce.load()));
}

Error alice::messageCallback(const network::Message& msg) {
  // Names Bob as peer and verifies with Bob's key; isBob false means Alice never sets
  // bobSentMessageThree.
  return Handle({Client->Name, "Bob", nonce, privateKey, bobPublicKey, *Client, false}, msg);
}

Error bob::messageCallback(const network::Message& msg) {
  return Handle({Client->Name, "Alice", nonce, privateKey, alicePublicKey, *Client, true}, msg);
}

}  // namespace protolab::threepass
