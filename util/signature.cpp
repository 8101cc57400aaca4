/*
 * Ed25519 signing over SHA-512 with nettle, plus key generation. Sign base64-encodes the 64-byte
 * signature followed by the message itself. Verify decodes that text, checks the signature against
 * the embedded message, and then requires that message to equal the expected one. A private key is
 * the 32-byte seed with its public key appended, as KeyPairFromSeed builds it. GenerateKeyPair
 * draws that seed through ReadRandom.
 */
#include <nettle/eddsa.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "util/base64.h"
#include "util/util.h"

namespace protolab::util {

std::string Sign(std::string_view msg, const PrivateKey& key) {
  const uint8_t* seed = key.data();
  // The public half is the last 32 bytes of the private key, so signing needs no public-key
  // derivation.
  const uint8_t* pub = key.data() + ED25519_KEY_SIZE;
  std::string signedMessage(ED25519_SIGNATURE_SIZE, '\0');
  ed25519_sha512_sign(pub, seed, msg.size(), reinterpret_cast<const uint8_t*>(msg.data()),
                      reinterpret_cast<uint8_t*>(signedMessage.data()));
  signedMessage.append(msg);
  return Base64Encode(signedMessage);
}

Result<bool> Verify(std::string_view msg, std::string_view sig, const PublicKey& key) {
  Result<std::string> decoded = Base64Decode(sig);
  if (!decoded.ok()) return decoded.error().Wrap("decode signature");
  const std::string& signedMessage = decoded.value();
  // Text too short to hold a signature is a plain false, not an error.
  if (signedMessage.size() < ED25519_SIGNATURE_SIZE) return false;
  const std::string_view text = std::string_view(signedMessage).substr(ED25519_SIGNATURE_SIZE);
  const int valid =
      ed25519_sha512_verify(key.data(), text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                            reinterpret_cast<const uint8_t*>(signedMessage.data()));
  // Both checks must hold: a valid signature over some other text still yields false.
  return valid == 1 && text == msg;
}

KeyPair KeyPairFromSeed(const Seed& seed) {
  KeyPair pair;
  ed25519_sha512_public_key(pair.publicKey.data(), seed.data());
  std::memcpy(pair.privateKey.data(), seed.data(), seed.size());
  std::memcpy(pair.privateKey.data() + seed.size(), pair.publicKey.data(), pair.publicKey.size());
  return pair;
}

Error ReadRandom(uint8_t* buffer, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    // getrandom may return fewer bytes than asked, so the loop asks again for the remainder; EINTR
    // retries the same read.
    const ssize_t n = ::getrandom(buffer + filled, length - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New(std::string("getrandom: ") + std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return Error();
}

Result<KeyPair> GenerateKeyPair() {
  Seed seed;
  if (Error err = ReadRandom(seed.data(), seed.size())) return err;
  return KeyPairFromSeed(seed);
}

}  // namespace protolab::util
