/*
 * Turns arbitrary bytes into text fit for SVG. XmlText escapes markup characters and swaps out
 * characters XML cannot carry. ShortText shortens text to a character count. Both work on decoded
 * code points, so neither splits a multi-byte character.
 */
#include "workbench/chart/svg_text.h"

#include <cstdint>
#include <vector>

#include "base/utf8.h"

namespace protolab::workbench::chart {
namespace {

using utf8::kReplacement;

// One code point per valid sequence and U+FFFD per bad byte.
std::vector<char32_t> Decode(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const utf8::Decoded d = utf8::DecodeAt(bytes, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

}  // namespace

std::string XmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char32_t cp : Decode(bytes)) {
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Tabs and newlines are control characters too, so they also become a middle dot.
        if (cp < 0x20 || cp == 0x7F) {
          utf8::AppendRune(out, 0xB7);
        } else if (cp == 0xFFFE || cp == 0xFFFF) {
          utf8::AppendRune(out, kReplacement);
        } else {
          utf8::AppendRune(out, cp);
        }
    }
  }
  return out;
}

std::string ShortText(std::string_view bytes, size_t maxChars) {
  std::vector<char32_t> cps = Decode(bytes);
  std::string out;
  // Below 5 characters there is no room for head, ellipsis and tail, so the text is simply cut.
  if (cps.size() <= maxChars || maxChars < 5) {
    for (size_t i = 0; i < cps.size() && i < maxChars; ++i) utf8::AppendRune(out, cps[i]);
    return out;
  }
  const size_t tail = (maxChars - 1) / 3;
  // For 24: tail = 23 / 3 = 7 and head = 24 − 1 − 7 = 16, so 16 characters, the ellipsis and the
  // last 7 make exactly 24.
  const size_t head = maxChars - 1 - tail;
  for (size_t i = 0; i < head; ++i) utf8::AppendRune(out, cps[i]);
  utf8::AppendRune(out, 0x2026);
  for (size_t i = cps.size() - tail; i < cps.size(); ++i) utf8::AppendRune(out, cps[i]);
  return out;
}

}  // namespace protolab::workbench::chart
