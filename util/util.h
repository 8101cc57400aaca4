// The lab's cryptography: AES-CBC with a zero IV and zero fill, a pseudo-MAC
// cut from it, and Ed25519 signed messages. All functions are stateless,
// never log and never end the process.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protolab::util {

// Encrypts under a 16-, 24- or 32-byte key; returns the base64 ciphertext.
Result<std::string> Encrypt(std::string_view msg, std::string_view key);

// Decrypts a base64 ciphertext; every trailing zero byte is removed.
Result<std::string> Decrypt(std::string_view msg, std::string_view key);

// The first 16 characters of Encrypt(msg, key).
Result<std::string> PseudoMAC(std::string_view msg, std::string_view key);

using PublicKey = std::array<uint8_t, 32>;
using PrivateKey = std::array<uint8_t, 64>;  // seed, then public key
using Seed = std::array<uint8_t, 32>;

struct KeyPair {
  PublicKey publicKey;
  PrivateKey privateKey;
};

// The base64 text of the 64-byte signature followed by msg.
std::string Sign(std::string_view msg, const PrivateKey& key);

// False without error for a short, forged or mismatching signed message; an
// error ("decode signature: ...") only when sig is not base64.
Result<bool> Verify(std::string_view msg, std::string_view sig, const PublicKey& key);

KeyPair KeyPairFromSeed(const Seed& seed);

// A key pair from a seed of the system's cryptographic random source.
Result<KeyPair> GenerateKeyPair();

// Fills the buffer from the system's cryptographic random source.
Error ReadRandom(uint8_t* buffer, size_t length);

}  // namespace protolab::util
