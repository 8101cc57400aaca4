/*
 * Parses command-line options into named integer, text and switch flags, and renders the usage and
 * error texts. Parse walks the arguments, splits "-name=value", finds the flag in the name-ordered
 * map and hands the value to SetValue, which reads integers through ParseInteger and puts bad
 * values in messages through Quote. Usage reads the same map, so Int, String and Bool must
 * register flags before Parse or Usage is called. Every error result is one message line followed
 * by the full usage.
 */
#include "launcher/flags.h"

#include <cstdio>
#include <limits>

#include "base/utf8.h"

namespace protolab::launcher {
namespace {

// Letters give 10 to 35 in either case. Any other character gets 99, which is at least every base
// used, so the caller's digit check turns it into a syntax error.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Underscores may only stand between digits, or between a base prefix and a
// digit.
bool UnderscoresOK(const std::string& body, size_t prefixLength) {
  // With a base prefix the loop starts as if it followed a digit, so "0x_1" passes. Without one it
  // starts at '^', so a leading underscore fails. "1__2" fails at the second underscore, and "12_"
  // fails at the end.
  char previous = prefixLength > 0 ? '0' : '^';  // '0': a digit or prefix, '_': underscore
  for (size_t i = prefixLength; i < body.size(); ++i) {
    if (body[i] == '_') {
      if (previous != '0') return false;
      previous = '_';
    } else {
      previous = '0';
    }
  }
  return previous != '_';
}

// Decides which runes Quote copies unchanged. Controls, DEL, the range up to no-break space, the
// listed spaces and format characters, private use, the last specials and every rune from U+F0000
// up are escaped instead.
bool Printable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;
  if (r == 0xAD || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || r == 0x1680 ||
      (r >= 0xE000 && r <= 0xF8FF) || (r >= 0xFFF0 && r <= 0xFFFF) || r >= 0xF0000) {
    return false;  // spaces, format characters, private use, specials
  }
  return true;
}

}  // namespace

std::string ParseInteger(const std::string& text, int64_t& value) {
  static const std::string kSyntax = "parse error", kRange = "value out of range";
  std::string body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.erase(0, 1);
  }
  if (body.empty()) return kSyntax;
  unsigned base = 10;
  size_t prefix = 0;
  if (body[0] == '0') {
    // OR with 0x20 lowercases a letter, so "0X1F" and "0x1f" both read as hexadecimal. The sign
    // was stripped first, so "-0x10" gives -16.
    const char marker = body.size() > 1 ? static_cast<char>(body[1] | 0x20) : '\0';
    if (marker == 'x') {
      base = 16, prefix = 2;
    } else if (marker == 'o') {
      base = 8, prefix = 2;
    } else if (marker == 'b') {
      base = 2, prefix = 2;
    } else {
      base = 8, prefix = 1;  // a leading zero means octal; "0" alone is zero
    }
  }
  // A negative number may reach 2^63, so -9223372036854775808 is accepted while the same digits
  // without a sign are out of range.
  const uint64_t limit =
      negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t magnitude = 0;
  bool sawDigit = prefix == 1;  // the octal prefix "0" is itself a digit
  for (size_t i = prefix; i < body.size(); ++i) {
    if (body[i] == '_') continue;
    const int digit = DigitValue(body[i]);
    if (digit >= static_cast<int>(base)) return kSyntax;
    sawDigit = true;
    // The check comes before the multiplication, so the magnitude never wraps. For positive input
    // with magnitude 922337203685477580, the bound allows a last digit up to 7, which gives the
    // maximum; an 8 gives "value out of range". A range error returns at once, even if a bad
    // character follows.
    if (magnitude > (limit - static_cast<uint64_t>(digit)) / base) return kRange;
    magnitude = magnitude * base + static_cast<uint64_t>(digit);
  }
  // Underscores are skipped in the loop and judged only here. The octal "0" is passed as a digit
  // rather than a prefix, so "0_7" reads as 7. "0x" alone has no digit and is a syntax error.
  if (!sawDigit || !UnderscoresOK(body, prefix == 1 ? 0 : prefix)) return kSyntax;
  // Negation happens in unsigned arithmetic, so a magnitude of 2^63 becomes the minimum int64.
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return "";
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  char buffer[16];
  for (size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::DecodeAt(text, i);
    if (!d.valid) {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buffer;
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (Printable(d.rune)) {
      out.append(text, i, d.size);
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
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
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < 0x20 || d.rune == 0x7F) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(d.rune));
          } else if (d.rune < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(d.rune));
          } else {
            std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(d.rune));
          }
          out += buffer;
      }
    }
    i += d.size;
  }
  return out + "\"";
}

void FlagSet::Int(const std::string& name, int64_t defaultValue, const std::string& help) {
  flags_[name] = Flag{Kind::kInt, help, defaultValue, "", std::to_string(defaultValue)};
}

void FlagSet::String(const std::string& name, const std::string& defaultValue,
                     const std::string& help) {
  // The shown default is quoted, so an empty default becomes two quote marks, which Usage treats
  // as no default.
  flags_[name] = Flag{Kind::kString, help, 0, defaultValue, Quote(defaultValue)};
}

void FlagSet::Bool(const std::string& name, bool defaultValue, const std::string& help) {
  flags_[name] = Flag{Kind::kBool, help, defaultValue ? 1 : 0, "", defaultValue ? "true" : ""};
}

std::string FlagSet::Usage() const {
  std::string text = "Usage of " + programName_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    switch (flag.kind) {
      case Kind::kInt:
        text += "  -" + name + " int\n";
        break;
      case Kind::kString:
        text += "  -" + name + " string\n";
        break;
      case Kind::kBool:
        text += "  -" + name + "\n";
        break;
    }
    text += "    \t" + flag.help;
    // An option whose default is off or empty shows no default.
    const bool zeroDefault = (flag.kind == Kind::kBool && flag.defaultText.empty()) ||
                             (flag.kind == Kind::kString && flag.defaultText == "\"\"");
    if (!zeroDefault) {
      text += " (default " + flag.defaultText + ")";
    }
    text += "\n";
  }
  return text;
}

std::string FlagSet::SetValue(const std::string& name, Flag& flag, const std::string& value) {
  if (flag.kind == Kind::kString) {
    flag.textValue = value;
    return "";
  }
  if (flag.kind == Kind::kBool) {
    // Only these twelve spellings are accepted; anything else, such as "yes", fails with "parse
    // error" and leaves the flag unchanged.
    static const std::map<std::string, int64_t> kWords = {
        {"1", 1}, {"t", 1}, {"T", 1}, {"true", 1},  {"TRUE", 1},  {"True", 1},
        {"0", 0}, {"f", 0}, {"F", 0}, {"false", 0}, {"FALSE", 0}, {"False", 0}};
    const auto word = kWords.find(value);
    if (word == kWords.end()) {
      return "invalid value " + Quote(value) + " for flag -" + name + ": parse error";
    }
    flag.intValue = word->second;
    return "";
  }
  int64_t parsed = 0;
  const std::string problem = ParseInteger(value, parsed);
  if (!problem.empty()) {
    return "invalid value " + Quote(value) + " for flag -" + name + ": " + problem;
  }
  flag.intValue = parsed;
  return "";
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  auto failure = [this](const std::string& message) {
    return ParseResult{Outcome::kError, message + "\n" + Usage()};
  };
  // Reading stops at the first plain word, a lone dash or "--", and the arguments after that point
  // are not returned. An error returns at once, and flags set before it keep their new values.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a word, or a lone dash
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--" ends the options
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + arg);
    }
    std::string value;
    bool hasValue = false;
    // The split is at the first '=', so "-protocol=a=b" sets "a=b", and "-name=" gives an explicit
    // empty value.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.erase(eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "help" || name == "h") return ParseResult{Outcome::kHelp, Usage()};
      return failure("flag provided but not defined: -" + name);
    }
    if (!hasValue && it->second.kind == Kind::kBool) {
      value = "true";
    } else if (!hasValue) {
      // A flag that is not a switch takes the next argument whatever it looks like, so
      // "-server-port -1" reads -1.
      if (i + 1 >= args.size()) return failure("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (std::string problem = SetValue(name, it->second, value); !problem.empty()) {
      return failure(problem);
    }
  }
  return ParseResult{Outcome::kParsed, ""};
}

}  // namespace protolab::launcher
