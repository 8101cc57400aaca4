// Minimal UTF-8 decoding shared by the wire codec, the option parser and the
// workbench.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protolab::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t rune;  // kReplacement when invalid
  size_t size;    // bytes consumed; 1 for an invalid byte
  bool valid;
};

// Decodes the sequence that starts at text[pos] (pos < text.size()). An
// invalid byte (bad lead, bad continuation, overlong form, surrogate or value
// beyond U+10FFFF) consumes exactly one byte.
inline Decoded DecodeAt(std::string_view text, size_t pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  size_t need;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, rune = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, rune = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  if (pos + need >= text.size()) return {kReplacement, 1, false};
  for (size_t i = 1; i <= need; ++i) {
    unsigned char c = byte(pos + i);
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) return {kReplacement, 1, false};
    rune = (rune << 6) | (c & 0x3F);
  }
  return {rune, need + 1, true};
}

inline void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

// Whether every byte of text belongs to a valid sequence.
inline bool IsValid(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = DecodeAt(text, pos);
    if (!d.valid) return false;
    pos += d.size;
  }
  return true;
}

// The text with each byte that is not part of a valid sequence replaced by
// U+FFFD, e.g. so that it can be a JSON string.
inline std::string ReplaceInvalid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = DecodeAt(text, pos);
    if (d.valid) {
      out.append(text, pos, d.size);
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += d.size;
  }
  return out;
}

}  // namespace protolab::utf8
