/*
 * Runs a two-message exchange over the relay. Start has Alice send Trent her name, the wanted key
 * holder and a fresh nonce. Trent looks up the key for the second name and signs the first name,
 * the nonce and that key. Alice rebuilds the signed text from her own name and nonce, verifies it,
 * and reports whether the key is Bob's. Keys live in trentKeyDb, which LoadSettings may overwrite
 * from named settings, and the constructor creates the signing pair in globals that both handlers
 * read.
 */
#include "parallel/parallel.h"

#include <map>

#include "scenario/fields.h"
#include "scenario/settings.h"
#include "util/util.h"

namespace protolab::parallel {
namespace {

// Entries for Eve and Bob exist before LoadSettings runs, and it writes through pointers into
// these same entries.
std::map<std::string, std::string> trentKeyDb = {{"Eve", "7f2faa556830f4d7725d5fc9f8a8a27c"},
                                                 {"Bob", "3314a30eed1887d2f7454b2e7783483b"}};
// Filled by the ParallelProtocol constructor and read by both message handlers.
util::PublicKey publicKey;
util::PrivateKey trentPrivateKey;

std::unique_ptr<alice> newAlice(int64_t sendPort) {
  return scenario::NewParty<alice>("Alice", sendPort);
}

std::unique_ptr<trent> newTrent(int64_t sendPort) {
  return scenario::NewParty<trent>("Trent", sendPort);
}

Error InvalidContent(const std::string& content) {
  return Error::New("invalid message content: " + content);
}

}  // namespace

Error LoadSettings() {
  // The operator[] calls add no entries, since both keys already exist, and std::map nodes never
  // move, so the pointers stay valid.
  return scenario::LoadSettings(
      {{"PROTOLAB_PARALLEL_KEY_EVE", &trentKeyDb["Eve"], scenario::Setting::Form::kKeyText},
       {"PROTOLAB_PARALLEL_KEY_BOB", &trentKeyDb["Bob"], scenario::Setting::Form::kKeyText}},
      {{"PROTOLAB_PARALLEL_KEY_EVE", "PROTOLAB_PARALLEL_KEY_BOB"}});
}

ParallelProtocol::ParallelProtocol(int64_t serverPort, int64_t proxyPort)
    : log("[PARALLEL PROTOCOL] ") {
  // Parties send through the port chosen by scenario::SendPort, while the Network builds its
  // server on serverPort.
  const int64_t sendPort = scenario::SendPort(serverPort, proxyPort);
  alice = newAlice(sendPort);
  trent = newTrent(sendPort);
  net = network::NewNetwork(serverPort, proxyPort);
  // A failed key generation is fatal, since neither handler can sign or verify without the pair.
  Result<util::KeyPair> pair = util::GenerateKeyPair();
  if (!pair.ok()) log.Fatal("generate key: " + pair.error().Message());
  publicKey = pair.value().publicKey;
  trentPrivateKey = pair.value().privateKey;
}

std::unique_ptr<ParallelProtocol> NewParallelProtocol(int64_t serverPort, int64_t proxyPort) {
  return std::make_unique<ParallelProtocol>(serverPort, proxyPort);
}

Error ParallelProtocol::Init() {
  return scenario::InitScenario(*net, log, {alice->Client.get(), trent->Client.get()});
}

Error ParallelProtocol::Start() {
  // The nonce is stored in the atomic before sending, so Alice's handler can compare against it
  // when the reply arrives.
  alice->nonce = scenario::NewNonce();
  // Example: nonce 42 gives the content Alice,Bob,42 under message ID 1.
  return alice->Client->SendMessage("Trent", 1, "Alice,Bob," + std::to_string(alice->nonce.load()));
}

Error trent::messageCallback(const network::Message& msg) {
  if (msg.ID != 1) return scenario::UnknownMessageID(msg.ID);
  // Exactly three fields are required, so a comma inside any field changes the count and the
  // content is refused.
  const std::vector<std::string> fields = scenario::SplitAtEveryComma(msg.Content);
  if (fields.size() != 3) return InvalidContent(msg.Content);
  const std::string& sender = fields[0];
  const std::string& keyHolder = fields[1];
  const std::string& nonce = fields[2];
  // The key is chosen by the second field, the key holder, and not by the sender.
  auto entry = trentKeyDb.find(keyHolder);
  if (entry == trentKeyDb.end()) {
    return Error::New("no key saved for " + keyHolder +
                      ", i only have keys for \"Eve\" and \"Bob\"");
  }
  const std::string& key = entry->second;
  // Example: for Alice,Bob,42 Trent signs Alice,42 followed by Bob's key, and replies to Alice
  // with ID 2 and the content key,signature.
  const std::string signature = util::Sign(sender + "," + nonce + "," + key, trentPrivateKey);
  return Client->SendMessage(sender, 2, key + "," + signature);
}

Error alice::messageCallback(const network::Message& msg) {
  if (msg.ID != 2) return scenario::UnknownMessageID(msg.ID);
  const std::vector<std::string> fields = scenario::SplitAtEveryComma(msg.Content);
  if (fields.size() != 2) return InvalidContent(msg.Content);
  const std::string& key = fields[0];
  const std::string& sig = fields[1];
  // The signed text is rebuilt from Alice's own name and stored nonce, so a reply made for another
  // name or nonce fails verification.
  const std::string expected = Client->Name + "," + std::to_string(nonce.load()) + "," + key;
  Result<bool> valid = util::Verify(expected, sig, publicKey);
  if (!valid.ok()) return valid.error().Wrap("verifying signature");
  // An error from Verify is wrapped and returned, while a plain false result becomes a separate
  // error.
  if (!valid.value()) return Error::New("signature invalid");
  // at cannot throw here, since no shown code removes the Bob entry.
  if (key == trentKeyDb.at("Bob")) {
    StandardLogger().Print("Received Bob's key: " + key);
  } else {
    StandardLogger().Print("This is not Bob's key: " + key + "! How is that possible?");
  }
  return Error();
}

}  // namespace protolab::parallel
