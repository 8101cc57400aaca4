/*
 * Runs one scratchpad operation, named by "op", on "text", and reads "key" only for the keyed
 * operations. The answer carries the resulting bytes, their length, a spaced lowercase hex dump
 * and whether they are valid UTF-8.
 */
#include "workbench/web/crypto_pad.h"

#include <string>

#include "base/utf8.h"
#include "util/base64.h"
#include "util/util.h"
#include "workbench/web/api_json.h"

namespace protolab::workbench::web {
namespace {

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Two digits and a separator per byte, so bytes 0x0a 0xff give "0a ff".
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace

Result<nlohmann::json> RunCryptoPad(const nlohmann::json& request) {
  if (!request.is_object()) return Error::New("the body must be a JSON object");
  Result<std::string> op = ReadString(request, "op");
  if (!op.ok()) return op.error();
  Result<std::string> text = ReadString(request, "text");
  if (!text.ok()) return text.error();
  // A key is required only for encrypt, decrypt and mac, so a base64 request may omit it.
  const bool keyed = op.value() == "encrypt" || op.value() == "decrypt" || op.value() == "mac";
  std::string key;
  if (keyed) {
    Result<std::string> typed = ReadString(request, "key");
    if (!typed.ok()) return typed.error();
    key = typed.value();
  }

  // Starts as the unknown-op error, which remains when none of the names below matches.
  Result<std::string> result = Error::New("unknown op \"" + op.value() +
                                          "\" (encrypt, decrypt, mac, base64_encode, "
                                          "base64_decode)");
  if (op.value() == "encrypt") result = util::Encrypt(text.value(), key);
  if (op.value() == "decrypt") result = util::Decrypt(text.value(), key);
  if (op.value() == "mac") result = util::PseudoMAC(text.value(), key);
  if (op.value() == "base64_encode") result = util::Base64Encode(text.value());
  if (op.value() == "base64_decode") result = util::Base64Decode(text.value());
  if (!result.ok()) return result.error();

  const std::string& bytes = result.value();
  return nlohmann::json{{"result", bytes},
                        {"length", bytes.size()},
                        {"hex", Hex(bytes)},
                        {"utf8", utf8::IsValid(bytes)}};
}

}  // namespace protolab::workbench::web
