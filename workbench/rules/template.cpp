/*
 * Templates are texts with ${name} placeholders. One walker splits a text into literal pieces and
 * names, and Check, Names and Expand differ only in what they do with each piece.
 */
#include "workbench/rules/template.h"

namespace protolab::workbench::rules {
namespace {

// Calls piece(text) for literal parts and name(n) for placeholders.
template <typename Literal, typename Name>
bool Walk(const std::string& text, Literal literal, Name name) {
  size_t pos = 0;
  for (;;) {
    const size_t open = text.find("${", pos);
    if (open == std::string::npos) {
      literal(text.substr(pos));
      return true;
    }
    const size_t close = text.find('}', open + 2);
    // An unclosed "${" or an empty "${}" fails; literal text before it was already passed on, so
    // Names and Expand stop there on an unchecked text.
    if (close == std::string::npos || close == open + 2) return false;
    literal(text.substr(pos, open - pos));
    name(text.substr(open + 2, close - open - 2));
    // Scanning resumes after the brace, so a "}" outside a placeholder stays literal.
    pos = close + 1;
  }
}

}  // namespace

std::optional<std::string> Template::Check(const std::string& text) {
  if (Walk(
          text, [](const std::string&) {}, [](const std::string&) {}))
    return std::nullopt;
  return "placeholder without a name or closing brace in \"" + text + "\"";
}

std::vector<std::string> Template::Names() const {
  std::vector<std::string> names;
  Walk(
      text_, [](const std::string&) {}, [&](const std::string& n) { names.push_back(n); });
  return names;
}

std::string Template::Expand(const std::map<std::string, std::string>& values) const {
  std::string out;
  Walk(
      text_, [&](const std::string& s) { out += s; },
      [&](const std::string& n) {
        auto it = values.find(n);
        // A name without a value expands to nothing: "a${x}b" with no x gives "ab".
        if (it != values.end()) out += it->second;
      });
  return out;
}

}  // namespace protolab::workbench::rules
