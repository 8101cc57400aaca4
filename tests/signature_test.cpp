/*
 * Checks the signing helpers: key pairs derive from a 32-byte seed, Sign returns base64 of the
 * 64-byte signature followed by the message text, and Verify answers a Result<bool>. A mismatched
 * text, key or signature yields a false value. Only undecodable base64 yields an error.
 */
#include <gtest/gtest.h>

#include "util/base64.h"
#include "util/util.h"

namespace protolab::util {
namespace {

// Reads two hex digits per output byte; an odd-length input's last digit is parsed alone, and a
// non-hex pair makes std::stoi throw.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> ArrayFromHex(const std::string& hex) {
  const std::string bytes = FromHex(hex);
  // Zero-initialised, so a hex string shorter than 2N digits leaves trailing zero bytes; the
  // callers pass exactly 2N digits.
  std::array<uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

KeyPair PairFor(uint8_t fill) {
  Seed seed;
  // Every seed byte is the same value, so equal fills give equal pairs and different fills give
  // different pairs.
  seed.fill(fill);
  return KeyPairFromSeed(seed);
}

TEST(SignatureTest, MatchesTheEd25519TestVectors) {
  // RFC 8032, section 7.1, tests 1 and 2.
  const struct {
    std::string seed, publicKey, message, signature;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e397"
       "01cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "r",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f361"
       "3d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    const KeyPair pair = KeyPairFromSeed(ArrayFromHex<32>(v.seed));
    EXPECT_EQ(pair.publicKey, ArrayFromHex<32>(v.publicKey));
    const std::string sig = Sign(v.message, pair.privateKey);
    // The decoded output must be the expected signature bytes with the message appended, which
    // pins down the signature-then-text layout.
    EXPECT_EQ(Base64Decode(sig).value(), FromHex(v.signature) + v.message);
    EXPECT_TRUE(Verify(v.message, sig, pair.publicKey).value());
  }
}

TEST(SignatureTest, SignedMessageIsSignatureThenText) {
  const KeyPair pair = PairFor(1);
  const std::string empty = Sign("", pair.privateKey);
  // Base64 of 64 bytes takes 22 four-character groups, the last one padded, so 22 × 4 = 88
  // characters.
  EXPECT_EQ(empty.size(), 88u);
  EXPECT_EQ(Base64Decode(empty).value().size(), 64u);
  const std::string text = "Alice,1797344181,3314a30eed1887d2f7454b2e7783483b";
  const std::string decoded = Base64Decode(Sign(text, pair.privateKey)).value();
  EXPECT_EQ(decoded.size(), 64 + text.size());
  EXPECT_EQ(decoded.substr(64), text);
  // Signing has no randomness: the same text and key give byte-identical output.
  EXPECT_EQ(Sign(text, pair.privateKey), Sign(text, pair.privateKey));
}

TEST(VerifyTest, AcceptsOnlyTheSignersExactText) {
  const KeyPair pair = PairFor(2), other = PairFor(3);
  const std::string text = "1797344195,1797344190,Bob";
  const std::string sig = Sign(text, pair.privateKey);
  EXPECT_TRUE(Verify(text, sig, pair.publicKey).value());
  EXPECT_TRUE(Verify("", Sign("", pair.privateKey), pair.publicKey).value());

  struct Rejected {
    std::string name, msg, sig;
    PublicKey key;
  };
  // The decoded bytes are kept so the cases below can cut or alter them and re-encode them as
  // still-valid base64.
  std::string raw = Base64Decode(sig).value();
  std::vector<Rejected> rejected = {
      {"longer text", text + "x", sig, pair.publicKey},
      {"other key", text, sig, other.publicKey},
      {"empty signature", text, "", pair.publicKey},
      {"short signed message", "", Base64Encode(raw.substr(0, 63)), pair.publicKey},
  };
  // The text is 25 bytes, so raw holds 89, and stepping by 7 flips the low bit at 0, 7, …, 84: 13
  // cases that reach both signature and text bytes.
  for (size_t i = 0; i < raw.size(); i += 7) {
    std::string flipped = raw;
    flipped[i] = static_cast<char>(flipped[i] ^ 0x01);
    rejected.push_back(
        {"flipped byte " + std::to_string(i), text, Base64Encode(flipped), pair.publicKey});
  }
  for (const Rejected& r : rejected) {
    Result<bool> valid = Verify(r.msg, r.sig, r.key);
    // A rejected signature must come back as a false value, not as an error.
    ASSERT_TRUE(valid.ok()) << r.name;
    EXPECT_FALSE(valid.value()) << r.name;
  }
}

TEST(VerifyTest, BadBase64IsTheOnlyError) {
  Result<bool> valid = Verify("x", "AAAA*AAA", PairFor(4).publicKey);
  ASSERT_FALSE(valid.ok());
  // Index 4 of the input is the '*', the first character outside the base64 alphabet.
  EXPECT_EQ(valid.error().Message(), "decode signature: illegal base64 data at input byte 4");
}

TEST(KeyPairTest, SeedDeterminesThePair) {
  EXPECT_EQ(PairFor(5).privateKey, PairFor(5).privateKey);
  EXPECT_NE(PairFor(5).publicKey, PairFor(6).publicKey);
  const KeyPair pair = PairFor(5);
  // The public key is stored as the last 32 bytes of the private key.
  EXPECT_TRUE(
      std::equal(pair.publicKey.begin(), pair.publicKey.end(), pair.privateKey.begin() + 32));
  // Unseeded generation must draw fresh randomness on each call.
  Result<KeyPair> first = GenerateKeyPair(), second = GenerateKeyPair();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first.value().publicKey, second.value().publicKey);
}

}  // namespace
}  // namespace protolab::util
