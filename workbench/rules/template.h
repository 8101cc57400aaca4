// Texts with ${name} placeholders, filled from a line's captures and fields.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace protolab::workbench::rules {

class Template {
 public:
  // An error text for an unclosed or empty placeholder.
  static std::optional<std::string> Check(const std::string& text);

  explicit Template(std::string text) : text_(std::move(text)) {}
  std::vector<std::string> Names() const;
  // Unknown names expand to nothing (the loader rejects them beforehand).
  std::string Expand(const std::map<std::string, std::string>& values) const;

 private:
  std::string text_;
};

}  // namespace protolab::workbench::rules
