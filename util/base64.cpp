/*
 * Converts between bytes and standard base64 text. The encoder packs each 3 bytes into four 6-bit
 * symbols and fills a short tail with "=". The decoder reverses this through a 256-entry table
 * built at compile time and reports the input index of the first byte it cannot accept.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace protolab::util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside kAlphabet map to -1, which Base64Decode rejects.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

Error IllegalAt(size_t position) {
  return Error::New("illegal base64 data at input byte " + std::to_string(position));
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Each 3 bytes, or a partial tail, take 4 symbols; 4 bytes reserve 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  // One leftover byte gives two symbols and "=="; "M" (0x4D) gives indices 19 and 16, so "TQ==".
  if (rest == 1) {
    const uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quantum[4];
  size_t count = 0;         // symbols in the current quantum
  size_t quantumStart = 0;  // input index of its first symbol
  size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsLineBreak(c)) continue;
    if (c == '=') break;
    const int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0) return IllegalAt(i);
    // Lets an unfinished final quantum be reported at its first symbol.
    if (count == 0) quantumStart = i;
    quantum[count++] = static_cast<uint32_t>(v);
    if (count == 4) {
      const uint32_t bits = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      count = 0;
    }
  }
  if (i == text.size()) {
    // No fill: the text must end on a whole quantum.
    if (count != 0) return IllegalAt(quantumStart);
    return out;
  }
  // text[i] is the first "=": it may only close a quantum of 2 or 3 symbols.
  if (count < 2) return IllegalAt(i);
  size_t fills = 1;
  // Two symbols need "==" and three need "="; line breaks may sit between them, and text ending
  // early fails at its length.
  const size_t needed = 4 - count;
  size_t k = i + 1;
  for (; fills < needed; ++k) {
    if (k == text.size()) return IllegalAt(k);
    if (IsLineBreak(text[k])) continue;
    if (text[k] != '=') return IllegalAt(k);
    ++fills;
  }
  for (; k < text.size(); ++k) {
    if (!IsLineBreak(text[k])) return IllegalAt(k);  // nothing may follow the fill
  }
  // For "TQ==", 19<<18 | 16<<12 is 0x4D0000, whose top byte is 0x4D.
  const uint32_t bits = quantum[0] << 18 | quantum[1] << 12 | (count == 3 ? quantum[2] << 6 : 0);
  out += static_cast<char>(bits >> 16);
  if (count == 3) out += static_cast<char>(bits >> 8 & 0xFF);
  return out;
}

}  // namespace protolab::util
