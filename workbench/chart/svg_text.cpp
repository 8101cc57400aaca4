#include "workbench/chart/svg_text.h"

#include <cstdint>
#include <vector>

namespace protolab::workbench::chart {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes UTF-8, one code point per valid sequence and U+FFFD per bad byte.
std::vector<char32_t> Decode(std::string_view bytes) {
  std::vector<char32_t> out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    int length = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    char32_t cp = length == 1   ? b
                  : length == 2 ? (b & 0x1F)
                  : length == 3 ? (b & 0x0F)
                                : (b & 0x07);
    bool valid = length > 0 && i + length <= bytes.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto c = static_cast<uint8_t>(bytes[i + k]);
      valid = (c >> 6) == 0x2;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
    if (valid) {
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

void Encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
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
        if (cp < 0x20 || cp == 0x7F) {
          Encode(0xB7, out);
        } else if (cp == 0xFFFE || cp == 0xFFFF) {
          Encode(kReplacement, out);
        } else {
          Encode(cp, out);
        }
    }
  }
  return out;
}

std::string ShortText(std::string_view bytes, size_t maxChars) {
  std::vector<char32_t> cps = Decode(bytes);
  std::string out;
  if (cps.size() <= maxChars || maxChars < 5) {
    for (size_t i = 0; i < cps.size() && i < maxChars; ++i) Encode(cps[i], out);
    return out;
  }
  const size_t tail = (maxChars - 1) / 3;
  const size_t head = maxChars - 1 - tail;
  for (size_t i = 0; i < head; ++i) Encode(cps[i], out);
  Encode(0x2026, out);
  for (size_t i = cps.size() - tail; i < cps.size(); ++i) Encode(cps[i], out);
  return out;
}

}  // namespace protolab::workbench::chart
