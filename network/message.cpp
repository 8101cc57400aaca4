// The wire rules of a message line are exact down to the byte (HTML-safe
// escapes, \ufffd per invalid byte, case-folded keys, nulls that leave fields
// alone), and no general JSON library writes and reads exactly these, so this
// file holds a small codec for the one flat record.
#include "network/message.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/utf8.h"

namespace protolab::network {
namespace {

// Bytes that stand for themselves inside a JSON string on the wire.
bool Plain(unsigned char c) {
  // Accepts printable ASCII except the quote, the backslash and the HTML characters < > &, which
  // therefore go through the escape path below. So do all control bytes and every byte from 0x80
  // up.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const size_t runStart = i;
    while (i < text.size() && Plain(static_cast<unsigned char>(text[i]))) ++i;
    // Plain bytes are copied in runs rather than one at a time.
    out.append(text.data() + runStart, i - runStart);
    if (i == text.size()) break;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeAt(text, i);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(text.substr(i, d.size));
    }
    i += d.size;
  }
  out += '"';
}

void AppendTextField(std::string& out, const char* key, const std::string& value) {
  // Empty strings are left out of the line, while the id is always written; a key missing on
  // reading leaves that field as Message constructs it.
  if (value.empty()) return;
  out += ",\"";
  out += key;
  out += "\":";
  AppendEscaped(out, value);
}

// kNone marks keys that are not message fields; their values are validated and skipped.
enum class Field { kNone, kID, kSender, kReceiver, kContent, kType };

struct KeyName {
  const char* key;
  Field field;
};
// One table serves both key matching and the key names in type errors.
constexpr KeyName kKeys[] = {{"id", Field::kID},
                             {"sender", Field::kSender},
                             {"receiver", Field::kReceiver},
                             {"content", Field::kContent},
                             {"type", Field::kType}};

// Simple Unicode case folding, reduced to what can reach the ASCII keys: ASCII
// letters, U+017F (long s) for "s" and U+212A (Kelvin sign) for "k".
std::string FoldForKeyMatch(std::string_view key) {
  // For example, "SENDER" folds to "sender", and so does a key spelled with U+017F (long s) in
  // place of the s.
  std::string folded;
  for (size_t i = 0; i < key.size();) {
    utf8::Decoded d = utf8::DecodeAt(key, i);
    char32_t r = d.rune;
    if (r >= 'A' && r <= 'Z') r += 'a' - 'A';
    if (r == 0x017F) r = 's';
    if (r == 0x212A) r = 'k';
    utf8::AppendRune(folded, r);
    i += d.size;
  }
  return folded;
}

// The exact match is tried first, so the usual lowercase keys skip the fold. "Receiver" matches
// only after folding, and anything else is kNone.
Field MatchKey(std::string_view key) {
  for (const KeyName& k : kKeys) {
    if (key == k.key) return k.field;
  }
  const std::string folded = FoldForKeyMatch(key);
  for (const KeyName& k : kKeys) {
    if (folded == k.key) return k.field;
  }
  return Field::kNone;
}

const char* FieldKey(Field f) {
  for (const KeyName& k : kKeys) {
    if (k.field == f) return k.key;
  }
  return "";
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // A top-level null yields a Message with every field at its default. Any other non-object is
  // first validated whole, so a malformed array reports its syntax error, while "[1]" gives
  // "cannot read JSON array into a message".
  Result<Message> ReadMessage() {
    SkipSpace();
    if (AtEnd()) return Error::New("unexpected end of input");
    Message msg;
    const char c = Peek();
    if (c == '{') {
      if (Error err = ReadObject(msg)) return err;
    } else if (c == 'n') {
      if (Error err = ReadLiteral("null")) return err;
    } else {
      const size_t start = pos_;
      if (Error err = SkipValue()) return err;
      return Error::New("cannot read JSON " + KindName(in_[start]) + " into a message");
    }
    SkipSpace();
    // Only whitespace may follow the value, so "{} x" fails here.
    if (!AtEnd()) return Unexpected("after top-level value");
    return msg;
  }

 private:
  bool AtEnd() const { return pos_ >= in_.size(); }
  char Peek() const { return in_[pos_]; }

  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) {
      ++pos_;
    }
  }

  // Printable bytes are shown as characters and others as hex; for example, a tab at offset 3
  // gives "invalid byte 0x09 ... at offset 3". At the end of input the where text is never used.
  Error Unexpected(const char* where) const {
    if (AtEnd()) return Error::New("unexpected end of input");
    const unsigned char c = static_cast<unsigned char>(Peek());
    char text[96];
    if (c >= 0x20 && c < 0x7F) {
      std::snprintf(text, sizeof text, "invalid character '%c' %s at offset %zu", c, where, pos_);
    } else {
      std::snprintf(text, sizeof text, "invalid byte 0x%02x %s at offset %zu", c, where, pos_);
    }
    return Error::New(text);
  }

  Error Expect(char c, const char* where) {
    SkipSpace();
    if (AtEnd() || Peek() != c) return Unexpected(where);
    ++pos_;
    return Error();
  }

  static std::string KindName(char first) {
    switch (first) {
      case '{':
        return "object";
      case '[':
        return "array";
      case '"':
        return "string";
      case 't':
      case 'f':
        return "boolean";
      case 'n':
        return "null";
      default:
        return "number";
    }
  }

  Error ReadObject(Message& msg) {
    ++pos_;  // '{'
    SkipSpace();
    // An empty object reads as success and leaves msg untouched.
    if (!AtEnd() && Peek() == '}') {
      ++pos_;
      return Error();
    }
    for (;;) {
      SkipSpace();
      // Each member, including one after a comma, must start with a key, so a trailing comma as in
      // {"id":1,} fails here.
      if (AtEnd() || Peek() != '"') return Unexpected("looking for an object key");
      std::string key;
      if (Error err = ReadString(&key)) return err;
      if (Error err = Expect(':', "after an object key")) return err;
      SkipSpace();
      // Duplicate keys are read in order, so the last non-null value of a field wins.
      if (Error err = ReadMember(MatchKey(key), msg)) return err;
      SkipSpace();
      if (AtEnd()) return Unexpected("");
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return Error();
      }
      return Unexpected("after an object value");
    }
  }

  Error ReadMember(Field field, Message& msg) {
    if (AtEnd()) return Unexpected("");
    const char first = Peek();
    // Unknown keys are checked before null, so their values, null included, go through SkipValue.
    if (field == Field::kNone) return SkipValue();
    if (first == 'n') return ReadLiteral("null");  // null leaves the field as it is
    const size_t start = pos_;
    // Only a number is accepted for id: {"id":"7"} fails with cannot read JSON string into field
    // "id" (want integer).
    if (field == Field::kID) {
      if (first != '-' && (first < '0' || first > '9')) return TypeError(start, field, "integer");
      std::string_view number;
      if (Error err = ReadNumber(&number)) return err;
      return ParseID(number, msg.ID);
    }
    if (first != '"') return TypeError(start, field, "string");
    // kNone and kID have returned above, so the last branch is reached only for kType.
    std::string* target = field == Field::kSender     ? &msg.Sender
                          : field == Field::kReceiver ? &msg.Receiver
                          : field == Field::kContent  ? &msg.Content
                                                      : &msg.Type;
    std::string value;
    if (Error err = ReadString(&value)) return err;
    *target = std::move(value);
    return Error();
  }

  Error TypeError(size_t start, Field field, const char* want) {
    // The value must still be well-formed for the error to be about its type.
    if (Error err = SkipValue()) return err;
    return Error::New("cannot read JSON " + KindName(in_[start]) + " into field \"" +
                      FieldKey(field) + "\" (want " + want + ")");
  }

  static Error ParseID(std::string_view number, int64_t& id) {
    // Any fraction or exponent is rejected even when the value is whole, such as 1.0 or 1e3.
    if (number.find_first_of(".eE") != std::string_view::npos) {
      return Error::New("number " + std::string(number) + " is not an integer for field \"id\"");
    }
    const bool negative = number[0] == '-';
    // Negative numbers may reach 2^63 so that -9223372036854775808 fits. The check value > (limit
    // - digit) / 10 stops before value * 10 + digit exceeds limit: with value 922337203685477580,
    // digit 7 passes and gives the maximum, while digit 8 fails.
    const uint64_t limit =
        negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    uint64_t value = 0;
    for (char c : number.substr(negative ? 1 : 0)) {
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (value > (limit - digit) / 10) {
        return Error::New("number " + std::string(number) + " is out of range for field \"id\"");
      }
      value = value * 10 + digit;
    }
    // Negation is done in unsigned arithmetic, so the magnitude 2^63 reaches the minimum without
    // signed overflow.
    id = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return Error();
  }

  Error ReadLiteral(std::string_view word) {
    for (char expected : word) {
      // A partial word fails at the first mismatch; for example, "nul" at the end reports
      // unexpected end of input.
      if (AtEnd() || Peek() != expected) return Unexpected("in literal");
      ++pos_;
    }
    return Error();
  }

  bool Digit() const { return !AtEnd() && Peek() >= '0' && Peek() <= '9'; }

  // Follows the JSON number grammar; callers have already checked that a byte is present. A
  // leading 0 takes no more digits, so in "01" only "0" is read and the 1 fails later.
  Error ReadNumber(std::string_view* text) {
    const size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (!Digit()) return Unexpected("in numeric literal");
    if (Peek() == '0') {
      ++pos_;
    } else {
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && Peek() == '.') {
      ++pos_;
      if (!Digit()) return Unexpected("after decimal point in numeric literal");
      while (Digit()) ++pos_;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      ++pos_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++pos_;
      if (!Digit()) return Unexpected("in exponent of numeric literal");
      while (Digit()) ++pos_;
    }
    if (text != nullptr) *text = in_.substr(start, pos_ - start);
    return Error();
  }

  int Hex4(size_t at) const {
    // Returns the value of four hex digits, 0 to 0xFFFF, or -1 when fewer than four bytes remain
    // or one of them is not hex.
    if (at + 4 > in_.size()) return -1;
    int value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = in_[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      value = value * 16 + digit;
    }
    return value;
  }

  // Reads a string at '"'; decodes into *out unless out is null. Invalid UTF-8
  // bytes and unpaired surrogate escapes become U+FFFD.
  Error ReadString(std::string* out) {
    ++pos_;  // opening quote
    for (;;) {
      if (AtEnd()) return Unexpected("");
      const unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        ++pos_;
        return Error();
      }
      if (c < 0x20) return Unexpected("in string literal");
      if (c >= 0x80) {
        const utf8::Decoded d = utf8::DecodeAt(in_, pos_);
        if (out != nullptr) {
          if (d.valid) {
            out->append(in_.substr(pos_, d.size));
          } else {
            utf8::AppendRune(*out, utf8::kReplacement);
          }
        }
        pos_ += d.size;
        continue;
      }
      if (c != '\\') {
        // A run of bytes that decode to themselves is copied at once.
        const size_t runStart = pos_;
        while (!AtEnd()) {
          const unsigned char r = static_cast<unsigned char>(Peek());
          if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
          ++pos_;
        }
        if (out != nullptr) out->append(in_.data() + runStart, pos_ - runStart);
        continue;
      }
      ++pos_;  // backslash
      if (AtEnd()) return Unexpected("");
      const char e = Peek();
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u':
          break;
        default:
          return Unexpected("in string escape code");
      }
      if (e != 'u') {
        if (out != nullptr) *out += plain;
        ++pos_;
        continue;
      }
      ++pos_;  // 'u'
      const int unit = Hex4(pos_);
      if (unit < 0) {
        for (int i = 0; i < 4 && !AtEnd() && std::isxdigit(static_cast<unsigned char>(Peek()));
             ++i) {
          ++pos_;
        }
        return Unexpected("in \\u hexadecimal character escape");
      }
      pos_ += 4;
      char32_t rune = static_cast<char32_t>(unit);
      if (rune >= 0xD800 && rune <= 0xDFFF) {
        rune = utf8::kReplacement;
        // A high surrogate pairs only with an escaped low surrogate right after it.
        if (unit <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
          const int low = Hex4(pos_ + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                   (static_cast<char32_t>(low) - 0xDC00);
            pos_ += 6;
          }
        }
      }
      if (out != nullptr) utf8::AppendRune(*out, rune);
    }
  }

  // Validates one value of any kind without recursion, so that deeply nested
  // arrays under unknown keys cannot exhaust the stack.
  Error SkipValue() {
    // open is a stack of the '{' and '[' still waiting for their close. An object's key and colon
    // are consumed right after its '{' or a comma, so the loop always faces a value.
    std::vector<char> open;
    for (;;) {
      SkipSpace();
      if (AtEnd()) return Unexpected("");
      const char c = Peek();
      bool valueDone = true;
      if (c == '{' || c == '[') {
        ++pos_;
        SkipSpace();
        const char close = c == '{' ? '}' : ']';
        if (!AtEnd() && Peek() == close) {
          ++pos_;
        } else {
          open.push_back(c);
          valueDone = false;
          if (c == '{') {
            if (Error err = SkipKey()) return err;
          }
        }
      } else if (Error err = SkipScalar()) {
        return err;
      }
      if (!valueDone) continue;
      // After a complete value: close containers or move to the next element.
      for (;;) {
        // After a complete value, closes as many containers as end here; a comma leads on to the
        // next element.
        if (open.empty()) return Error();
        SkipSpace();
        if (AtEnd()) return Unexpected("");
        const char close = open.back() == '{' ? '}' : ']';
        if (Peek() == close) {
          ++pos_;
          open.pop_back();
          continue;
        }
        if (Peek() != ',') return Unexpected("after an array element or object value");
        ++pos_;
        if (open.back() == '{') {
          if (Error err = SkipKey()) return err;
        }
        break;
      }
    }
  }

  Error SkipKey() {
    SkipSpace();
    if (AtEnd() || Peek() != '"') return Unexpected("looking for an object key");
    if (Error err = ReadString(nullptr)) return err;
    return Expect(':', "after an object key");
  }

  Error SkipScalar() {
    switch (Peek()) {
      case '"':
        return ReadString(nullptr);
      case 't':
        return ReadLiteral("true");
      case 'f':
        return ReadLiteral("false");
      case 'n':
        return ReadLiteral("null");
      default:
        if (Peek() == '-' || Digit()) return ReadNumber(nullptr);
        return Unexpected("looking for the beginning of a value");
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace

void Message::AppendLine(std::string& out) const {
  // Room for the usual case, where no byte needs an escape.
  out.reserve(out.size() + 80 + Sender.size() + Receiver.size() + Content.size() + Type.size());
  // 24 bytes hold the longest int64 in decimal, 20 characters with its sign, plus the terminator.
  char id[24];
  const int idLength = std::snprintf(id, sizeof id, "%lld", static_cast<long long>(ID));
  // For example, ID 7, Sender "a" and the other strings empty give {"id":7,"sender":"a"} followed
  // by MsgDelim.
  out += "{\"id\":";
  out.append(id, static_cast<size_t>(idLength));
  AppendTextField(out, "sender", Sender);
  AppendTextField(out, "receiver", Receiver);
  AppendTextField(out, "content", Content);
  AppendTextField(out, "type", Type);
  out += '}';
  out += MsgDelim;
}

// AppendLine has no failure path, so this always returns a line.
Result<std::string> Message::Marshal() const {
  std::string line;
  AppendLine(line);
  return line;
}

// Reader keeps only a view, so line must stay alive for the call; the returned Message owns copies
// of its strings.
Result<Message> ParseMessage(std::string_view line) { return Reader(line).ReadMessage(); }

}  // namespace protolab::network
