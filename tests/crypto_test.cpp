/*
 * Tests util's base64 and AES helpers. Base64 uses the standard alphabet and reports the 0-based
 * position of the first bad byte. Encrypt zero-fills the input to whole 16-byte blocks and
 * base64-encodes the result, and the key's length selects AES-128, AES-192 or AES-256. Decrypt
 * strips every trailing zero byte. PseudoMAC equals the first 16 characters of the encrypted text.
 * Enc wraps Encrypt, so a failure is recorded without stopping the test.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "util/base64.h"
#include "util/util.h"

namespace protolab::util {
namespace {

// Used as raw bytes: 32 of them, so AES-256.
const std::string kKey = "3c4dd73e1c9e5471d9dd45a1ec2cb52a";  // a key text: 32 ASCII bytes

// Records a failure as a non-fatal expectation and returns an empty string, so the calling test
// keeps running.
std::string Enc(std::string_view msg, std::string_view key = kKey) {
  Result<std::string> out = Encrypt(msg, key);
  EXPECT_TRUE(out.ok()) << out.error().Message();
  return out.ok() ? out.value() : "";
}

TEST(Base64Test, EncodesAndDecodesTheStandardAlphabet) {
  const struct {
    std::string raw, text;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.text);
    EXPECT_EQ(Base64Decode(c.text).value(), c.raw);
  }
  // CR and LF are skipped anywhere, even between the two padding characters.
  EXPECT_EQ(Base64Decode("Zm9v\r\nYg=\n=\r\n").value(), "foob");
}

// Positions count every input byte, skipped newlines included. In "Zm9v\r\nZ" the lone "Z" at
// index 6 is an incomplete group. In "Zg==Zg==" the data after the padding fails at 4.
TEST(Base64Test, NamesTheInputByteWhereDecodingFailed) {
  const struct {
    std::string text;
    int position;
  } cases[] = {{"Zm9v!", 4}, {"Zm-v", 2},   {"=Zm9", 0},  {"Z===", 1},
               {"Zm=", 3},   {"Zm=x", 3},   {"Zm9v=", 4}, {"Zg==Zg==", 4},
               {"Zm9vY", 4}, {"Zm9vYm", 4}, {"Zm9 v", 3}, {"Zm9v\r\nZ", 6}};
  for (const auto& c : cases) {
    Result<std::string> out = Base64Decode(c.text);
    ASSERT_FALSE(out.ok()) << c.text;
    EXPECT_EQ(out.error().Message(),
              "illegal base64 data at input byte " + std::to_string(c.position))
        << c.text;
  }
}

// At least one zero byte is always added, so n bytes become (n / 16 + 1) * 16. For example, 32
// bytes become 48, which base64 writes as 64 characters, and 0 bytes become 16, written as 24
// characters.
TEST(EncryptTest, ZeroFillGivesWholeBlocks) {
  const struct {
    size_t length, chars;
  } cases[] = {{0, 24}, {15, 24}, {16, 44}, {31, 44}, {32, 64}, {48, 88}};
  for (const auto& c : cases) {
    const std::string text = Enc(std::string(c.length, 'a'));
    EXPECT_EQ(text.size(), c.chars) << c.length;
  }
  // One 16-byte block is 22 data characters plus "==".
  EXPECT_EQ(Enc("").substr(22), "==");
  EXPECT_EQ(Enc(kKey).size(), 64u);
}

TEST(EncryptTest, MatchesAnIndependentImplementation) {
  // Recorded with: openssl enc -aes-256-cbc -nopad -iv 000...0 on zero-filled input.
  EXPECT_EQ(Enc("Alice,1797344167"), "I+KzfnvQa+K7kfjrMnNtLexdyGS/aCk6oBVwvVAypvw=");
  EXPECT_EQ(Enc("The quick brown fox jumps over the lazy dog"),
            "hbX0SUf8ywtVODPt9vqMlIJ9Ga63WTlSqzVHS2dOWlR5jZPMyvArKarsoFifGgC4");
  // AES-128 and AES-192 by key length.
  EXPECT_EQ(Enc("hello", "0123456789abcdef"), "SWn6AlRxv8c5ps3GrutoCw==");
  // A 24-byte key.
  EXPECT_EQ(Enc("hello", "0123456789abcdef01234567"), "xN8eQtRDEOsuLAqHUh562g==");
}

// Four threads each encrypt the same input 200 times, and every result must equal the
// single-threaded one.
TEST(EncryptTest, IsDeterministicAndSafeAcrossThreads) {
  const std::string expected = Enc("same input");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) EXPECT_EQ(Enc("same input"), expected);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(EncryptTest, RefusesKeysOfOtherLengths) {
  // Only 16, 24 and 32 are accepted. All three functions fail, and PseudoMAC adds "create mac: "
  // in front of Encrypt's error.
  for (size_t length : {0, 1, 15, 17, 31, 33, 64}) {
    const std::string key(length, 'k');
    Result<std::string> enc = Encrypt("x", key);
    ASSERT_FALSE(enc.ok());
    EXPECT_EQ(enc.error().Message().rfind("create cipher: ", 0), 0u);
    Result<std::string> dec = Decrypt(Enc("x"), key);
    ASSERT_FALSE(dec.ok());
    EXPECT_EQ(dec.error().Message().rfind("create cipher: ", 0), 0u);
    Result<std::string> mac = PseudoMAC("x", key);
    ASSERT_FALSE(mac.ok());
    EXPECT_EQ(mac.error().Message().rfind("create mac: create cipher: ", 0), 0u);
  }
}

// Zero bytes inside the text survive, but trailing ones are removed along with the fill, so an
// all-zero plaintext comes back empty.
TEST(DecryptTest, RoundTripsAndDropsEveryTrailingZero) {
  const struct {
    std::string plain, decrypted;
  } cases[] = {{"", ""},
               {"Alice,1797344167", "Alice,1797344167"},
               {std::string("a\0b", 3), std::string("a\0b", 3)},
               {std::string("ab\0\0", 4), "ab"},
               {std::string(16, '\0'), ""},
               {std::string(40, '\0'), ""},
               {"\xff\xfe binary", "\xff\xfe binary"}};
  for (const auto& c : cases) {
    Result<std::string> out = Decrypt(Enc(c.plain), kKey);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out.value(), c.decrypted);
  }
  // An empty ciphertext decrypts to an empty string without error.
  EXPECT_EQ(Decrypt("", kKey).value(), "");
}

TEST(DecryptTest, ReportsBadInputAsErrors) {
  Result<std::string> bad = Decrypt("abc$", kKey);
  ASSERT_FALSE(bad.ok());
  // Base64 errors are wrapped with "decode message: ".
  EXPECT_EQ(bad.error().Message(), "decode message: illegal base64 data at input byte 3");
  // Decoded lengths of 4, 20 and 33 bytes are not whole 16-byte blocks.
  for (size_t length : {4, 20, 33}) {
    Result<std::string> partial = Decrypt(Base64Encode(std::string(length, 'q')), kKey);
    EXPECT_FALSE(partial.ok()) << length;
  }
}

// Nothing checks integrity, so a wrong key still succeeds and yields different text.
TEST(DecryptTest, WrongKeyGivesTextAndNoError) {
  const std::string other = "ee78fff9fc5469f909016c6c2d33377b";
  Result<std::string> out = Decrypt(Enc("Alice,1797344167"), other);
  ASSERT_TRUE(out.ok());
  EXPECT_NE(out.value(), "Alice,1797344167");
}

TEST(PseudoMACTest, DependsOnlyOnTheFirstBlock) {
  const std::string mac = PseudoMAC("1797344167", kKey).value();
  // 16 base64 characters from inside a longer encoding, so there is no padding.
  EXPECT_EQ(mac.size(), 16u);
  EXPECT_EQ(mac, Enc("1797344167").substr(0, 16));
  EXPECT_EQ(mac.find('='), std::string::npos);
  // These two inputs share their first 16 bytes, so only the first block matters.
  EXPECT_EQ(PseudoMAC("0123456789abcdefXYZ", kKey).value(),
            PseudoMAC("0123456789abcdef-other", kKey).value());
  // Trailing zeros match the zero fill, so they give the same MAC.
  EXPECT_EQ(mac, PseudoMAC(std::string("1797344167\0\0", 12), kKey).value());
  EXPECT_NE(mac, PseudoMAC("1797344168", kKey).value());
}

}  // namespace
}  // namespace protolab::util
