// Verify under a fixed key pair: a genuine signature always verifies, one
// changed in any byte (signature or signed text) never does, and an arbitrary
// signature text is refused or rejected without a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "util/base64.h"
#include "util/util.h"

namespace {

const protolab::util::KeyPair& Keys() {
  static const protolab::util::KeyPair pair = [] {
    protolab::util::Seed seed;
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    return protolab::util::KeyPairFromSeed(seed);
  }();
  return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using protolab::util::Verify;
  FuzzedDataProvider provider(data, size);
  const size_t position = provider.ConsumeIntegral<uint16_t>();
  const uint8_t flip = provider.ConsumeIntegralInRange<uint8_t>(1, 255);
  const std::string other = provider.ConsumeRandomLengthString(256);
  const std::string msg = provider.ConsumeRemainingBytesAsString();
  const protolab::util::PublicKey& key = Keys().publicKey;

  const std::string genuine = protolab::util::Sign(msg, Keys().privateKey);
  protolab::Result<bool> verified = Verify(msg, genuine, key);
  FUZZ_REQUIRE(verified.ok() && verified.value());

  std::string signedMessage = protolab::util::Base64Decode(genuine).value();
  signedMessage[position % signedMessage.size()] ^= static_cast<char>(flip);
  protolab::Result<bool> changed = Verify(msg, protolab::util::Base64Encode(signedMessage), key);
  FUZZ_REQUIRE(changed.ok() && !changed.value());

  if (other != msg) {
    protolab::Result<bool> otherText = Verify(other, genuine, key);
    FUZZ_REQUIRE(otherText.ok() && !otherText.value());
  }
  // Arbitrary signature text: an error exactly when it is not base64.
  protolab::Result<bool> arbitrary = Verify(msg, other, key);
  FUZZ_REQUIRE(arbitrary.ok() == protolab::util::Base64Decode(other).ok());
  if (!arbitrary.ok()) {
    FUZZ_REQUIRE(arbitrary.error().Message().rfind("decode signature: ", 0) == 0);
  }
  return 0;
}
