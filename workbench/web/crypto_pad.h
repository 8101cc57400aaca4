// The page's crypto scratchpad: the lab's AES-CBC (zero IV, zero fill), the
// pseudo-MAC and base64, under a key text the student types. Nothing is kept.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace protolab::workbench::web {

// request: {"op": "encrypt"|"decrypt"|"mac"|"base64_encode"|"base64_decode",
//           "text": ..., "key": ... (encrypt, decrypt, mac)}
// answer:  {"result": text, "length": bytes, "hex": ..., "utf8": bool}
Result<nlohmann::json> RunCryptoPad(const nlohmann::json& request);

}  // namespace protolab::workbench::web
