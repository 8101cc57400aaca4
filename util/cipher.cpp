#include <nettle/aes.h>
#include <nettle/cbc.h>

#include <vector>

#include "util/base64.h"
#include "util/util.h"

namespace protolab::util {
namespace {

constexpr size_t kBlock = AES_BLOCK_SIZE;

// One AES key size through Nettle's typed entry points. Nettle has a typed
// CBC encryption per key size but only a generic CBC decryption called
// through a cast function pointer, so decryption chains the blocks here.
template <typename Context>
struct AesVariant {
  void (*setEncryptKey)(Context*, const uint8_t*);
  void (*setDecryptKey)(Context*, const uint8_t*);
  void (*cbcEncrypt)(const Context*, uint8_t*, size_t, uint8_t*, const uint8_t*);
  void (*decryptBlocks)(const Context*, size_t, uint8_t*, const uint8_t*);
};

constexpr AesVariant<aes128_ctx> kAes128{aes128_set_encrypt_key, aes128_set_decrypt_key,
                                         cbc_aes128_encrypt, aes128_decrypt};
constexpr AesVariant<aes192_ctx> kAes192{aes192_set_encrypt_key, aes192_set_decrypt_key,
                                         cbc_aes192_encrypt, aes192_decrypt};
constexpr AesVariant<aes256_ctx> kAes256{aes256_set_encrypt_key, aes256_set_decrypt_key,
                                         cbc_aes256_encrypt, aes256_decrypt};

// Runs AES-CBC in place with the all-zero IV; length is whole blocks.
template <typename Context>
void RunCbc(const AesVariant<Context>& aes, bool encrypt, const uint8_t* key, uint8_t* data,
            size_t length) {
  Context ctx;
  if (encrypt) {
    uint8_t iv[kBlock] = {};
    aes.setEncryptKey(&ctx, key);
    aes.cbcEncrypt(&ctx, iv, length, data, data);
    return;
  }
  aes.setDecryptKey(&ctx, key);
  // P[i] = AES^-1(C[i]) XOR C[i-1], with C[-1] the zero IV.
  const std::vector<uint8_t> ciphertext(data, data + length);
  aes.decryptBlocks(&ctx, length, data, ciphertext.data());
  for (size_t i = kBlock; i < length; ++i) data[i] ^= ciphertext[i - kBlock];
}

Error CheckKey(std::string_view key) {
  if (key.size() == AES128_KEY_SIZE || key.size() == AES192_KEY_SIZE ||
      key.size() == AES256_KEY_SIZE) {
    return Error();
  }
  return Error::New("invalid key size " + std::to_string(key.size()) +
                    " (want 16, 24 or 32 bytes)");
}

// The key size selects AES-128, -192 or -256; CheckKey has accepted it.
void Cbc(bool encrypt, std::string_view key, std::string& data) {
  const auto* k = reinterpret_cast<const uint8_t*>(key.data());
  auto* d = reinterpret_cast<uint8_t*>(data.data());
  switch (key.size()) {
    case AES128_KEY_SIZE:
      RunCbc(kAes128, encrypt, k, d, data.size());
      break;
    case AES192_KEY_SIZE:
      RunCbc(kAes192, encrypt, k, d, data.size());
      break;
    default:
      RunCbc(kAes256, encrypt, k, d, data.size());
  }
}

}  // namespace

Result<std::string> Encrypt(std::string_view msg, std::string_view key) {
  if (Error err = CheckKey(key)) return err.Wrap("create cipher");
  // Zero fill of 1 to 16 bytes: a whole extra block when msg is already aligned.
  std::string filled(msg);
  filled.resize(msg.size() + (kBlock - msg.size() % kBlock), '\0');
  Cbc(true, key, filled);
  return Base64Encode(filled);
}

Result<std::string> Decrypt(std::string_view msg, std::string_view key) {
  Result<std::string> decoded = Base64Decode(msg);
  if (!decoded.ok()) return decoded.error().Wrap("decode message");
  if (Error err = CheckKey(key)) return err.Wrap("create cipher");
  std::string data = std::move(decoded).value();
  if (data.size() % kBlock != 0) {
    return Error::New("ciphertext is not a whole number of blocks (" + std::to_string(data.size()) +
                      " bytes)");
  }
  Cbc(false, key, data);
  const size_t kept = data.find_last_not_of('\0');
  data.resize(kept == std::string::npos ? 0 : kept + 1);
  return data;
}

Result<std::string> PseudoMAC(std::string_view msg, std::string_view key) {
  Result<std::string> encrypted = Encrypt(msg, key);
  if (!encrypted.ok()) return encrypted.error().Wrap("create mac");
  return encrypted.value().substr(0, 16);
}

}  // namespace protolab::util
