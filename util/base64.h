// Standard base64 (RFC 4648 section 4, "=" fill). The decoder is our own
// because its error must name the exact input byte where decoding failed
// ("illegal base64 data at input byte N"), which no library reports.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace protolab::util {

std::string Base64Encode(std::string_view data);

// Carriage returns and line feeds inside the text are skipped.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace protolab::util
