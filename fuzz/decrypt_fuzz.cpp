// Base64 and Decrypt under a fixed key: any text is decoded or refused with
// an error, never a crash; what decrypts encrypts back to a ciphertext that
// decrypts to the same text; base64 of any bytes decodes to those bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "util/base64.h"
#include "util/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kKey = "0123456789abcdef0123456789abcdef";
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  protolab::Result<std::string> decoded = protolab::util::Base64Decode(input);
  FUZZ_REQUIRE(protolab::util::Base64Decode(protolab::util::Base64Encode(input)).value() == input);
  if (decoded.ok()) {
    const std::string& bytes = decoded.value();
    FUZZ_REQUIRE(protolab::util::Base64Decode(protolab::util::Base64Encode(bytes)).value() ==
                 bytes);
  } else {
    FUZZ_REQUIRE(decoded.error().Message().rfind("illegal base64 data at input byte ", 0) == 0);
  }

  protolab::Result<std::string> plain = protolab::util::Decrypt(input, kKey);
  FUZZ_REQUIRE(plain.ok() || !decoded.ok() || decoded.value().size() % 16 != 0);
  if (!plain.ok()) return 0;
  FUZZ_REQUIRE(plain.value().empty() || plain.value().back() != '\0');
  protolab::Result<std::string> cipher = protolab::util::Encrypt(plain.value(), kKey);
  FUZZ_REQUIRE(cipher.ok());
  FUZZ_REQUIRE(protolab::util::Decrypt(cipher.value(), kKey).value() == plain.value());
  return 0;
}
