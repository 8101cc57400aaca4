// Text for SVG: any bytes made into well-formed XML character data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protolab::workbench::chart {

// Invalid UTF-8 and characters XML forbids become U+FFFD, control characters
// a middle dot; & < > " ' are escaped.
std::string XmlText(std::string_view bytes);

// At most maxChars characters: a longer text keeps its head and tail around
// an ellipsis. Returns valid UTF-8 (not yet escaped).
std::string ShortText(std::string_view bytes, size_t maxChars);

}  // namespace protolab::workbench::chart
