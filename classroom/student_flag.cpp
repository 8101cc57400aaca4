/*
 * Derives per-student flags with HMAC-SHA256 from Nettle, validates student ids, and compares flag
 * texts; the protocol table fixes each flag's name and total length.
 */
#include "classroom/student_flag.h"

#include <nettle/hmac.h>
#include <nettle/memops.h>

namespace protolab::classroom {

const std::vector<FlagProtocol>& FlagProtocols() {
  // Allocated once and never freed, so the table stays valid even during static destruction.
  static const auto* protocols = new std::vector<FlagProtocol>{
      {"authentication", 33}, {"sla", 18}, {"slke", 21}, {"mitm", 27}};
  return *protocols;
}

size_t FlagLength(std::string_view protocol) {
  for (const FlagProtocol& p : FlagProtocols()) {
    if (protocol == p.name) return p.length;
  }
  return 0;
}

std::string CheckStudentId(std::string_view id) {
  static const std::string kWant = "want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\"";
  // Characters are tested by ASCII range, so any other byte is refused.
  if (id.empty() || id.size() > 64) return kWant;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return kWant;
  }
  return "";
}

std::string StudentFlag(std::string_view secret, std::string_view protocol,
                        std::string_view studentId, size_t length) {
  std::string message = "protolab-flag-v1:";
  message += protocol;
  message += ':';
  message += studentId;
  hmac_sha256_ctx ctx;
  hmac_sha256_set_key(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
  hmac_sha256_update(&ctx, message.size(), reinterpret_cast<const uint8_t*>(message.data()));
  uint8_t digest[SHA256_DIGEST_SIZE];
  hmac_sha256_digest(&ctx, sizeof digest, digest);

  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : digest) {
    // The high nibble comes first, giving 64 lowercase hex digits for the 32-byte digest.
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  // Six characters go to "flag{" and "}": length 33 keeps 27 digits, and a length of 6 or less
  // gives "flag{}".
  const size_t digits = length > 6 ? length - 6 : 0;
  return "flag{" + hex.substr(0, digits) + "}";
}

bool FlagsEqual(std::string_view a, std::string_view b) {
  // Different lengths return at once; memeql_sec returns nonzero when the bytes match.
  return a.size() == b.size() && memeql_sec(a.data(), b.data(), a.size()) != 0;
}

}  // namespace protolab::classroom
