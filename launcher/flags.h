// The command-line option parser. Its messages and usage text are part of
// what students see and scripts match, byte for byte, so it is written here
// rather than taken from a library with other wording.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace protolab::launcher {

class FlagSet {
 public:
  explicit FlagSet(std::string programName) : programName_(std::move(programName)) {}

  void Int(const std::string& name, int64_t defaultValue, const std::string& help);
  void String(const std::string& name, const std::string& defaultValue, const std::string& help);
  // A switch: "-name" alone sets it; "-name=false" clears it. It never takes
  // the next argument as its value.
  void Bool(const std::string& name, bool defaultValue, const std::string& help);

  enum class Outcome { kParsed, kHelp, kError };
  struct ParseResult {
    Outcome outcome;
    std::string output;  // for standard error: message line and usage, or usage alone
  };

  // Parses the arguments after the program name.
  ParseResult Parse(const std::vector<std::string>& args);

  int64_t GetInt(const std::string& name) const { return flags_.at(name).intValue; }
  const std::string& GetString(const std::string& name) const { return flags_.at(name).textValue; }
  bool GetBool(const std::string& name) const { return flags_.at(name).intValue != 0; }

  std::string Usage() const;

 private:
  enum class Kind { kInt, kString, kBool };
  struct Flag {
    Kind kind;
    std::string help;
    int64_t intValue = 0;  // a switch's value too
    std::string textValue;
    std::string defaultText;
  };

  std::string SetValue(const std::string& name, Flag& flag, const std::string& value);

  std::string programName_;
  std::map<std::string, Flag> flags_;  // ordered by name, as the usage lists them
};

// Reads an integer with automatic base ("0x", "0o", "0b", leading "0"),
// optional sign and single underscores between digits. Returns "" on success,
// else "parse error" or "value out of range".
std::string ParseInteger(const std::string& text, int64_t& value);

// A text in double quotes with escapes for what is not printable.
std::string Quote(const std::string& text);

}  // namespace protolab::launcher
