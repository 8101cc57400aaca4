#include "workbench/rules/json_positions.h"

#include <iterator>
#include <vector>

namespace protolab::workbench::rules {
namespace {

using nlohmann::json;

// nlohmann-json reports no positions of values, only of syntax errors; an
// input iterator that counts what the parser consumed gives them.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  size_t* consumed;
  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

Position PositionOf(const std::string& text, size_t offset) {
  Position p;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

std::string Escape(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

// Records the offset of each value by its JSON pointer; builds nothing.
class PositionRecorder : public nlohmann::json_sax<json> {
 public:
  PositionRecorder(const std::string& text, const size_t& consumed,
                   std::map<std::string, Position>& positions)
      : text_(text), consumed_(consumed), positions_(positions) {}

  bool null() override { return Value(false); }
  bool boolean(bool) override { return Value(false); }
  bool number_integer(number_integer_t) override { return Value(false); }
  bool number_unsigned(number_unsigned_t) override { return Value(false); }
  bool number_float(number_float_t, const string_t&) override { return Value(false); }
  bool string(string_t&) override { return Value(false); }
  bool binary(binary_t&) override { return Value(false); }
  bool start_object(std::size_t) override {
    Value(true);
    stack_.push_back({true, "", 0});
    return true;
  }
  bool end_object() override { return Pop(); }
  bool start_array(std::size_t) override {
    Value(true);
    stack_.push_back({false, "", 0});
    return true;
  }
  bool end_array() override { return Pop(); }
  bool key(string_t& key) override {
    stack_.back().key = key;
    // The key's string ends just before the consumed position: find its start.
    size_t end = consumed_ > 0 ? consumed_ - 1 : 0;
    while (end > 0 && text_[end] != '"') --end;
    size_t start = end;
    while (start > 0) {
      --start;
      if (text_[start] == '"' && (start == 0 || text_[start - 1] != '\\')) break;
    }
    positions_[Path()] = PositionOf(text_, start);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string key;
    size_t index;
  };

  std::string Path() const {
    std::string path;
    for (const Frame& f : stack_)
      path += "/" + (f.object ? Escape(f.key) : std::to_string(f.index));
    return path;
  }

  // A value starts: array elements and the root are placed at the value.
  bool Value(bool container) {
    if (stack_.empty() || !stack_.back().object) {
      size_t offset = consumed_ > 0 ? consumed_ - 1 : 0;
      if (!container) {  // scan back over the token to its first character
        while (offset > 0 &&
               std::string(",[: \t\r\n").find(text_[offset - 1]) == std::string::npos) {
          --offset;
        }
      }
      positions_[Path()] = PositionOf(text_, offset);
    }
    if (!stack_.empty() && !stack_.back().object && !container) ++stack_.back().index;
    return true;
  }

  bool Pop() {
    stack_.pop_back();
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().index;
    return true;
  }

  const std::string& text_;
  const size_t& consumed_;
  std::map<std::string, Position>& positions_;
  std::vector<Frame> stack_;
};

}  // namespace

Position PositionedJson::At(const std::string& pointer) const {
  // The nearest recorded ancestor stands in for a value without its own.
  std::string p = pointer;
  for (;;) {
    auto it = positions.find(p);
    if (it != positions.end()) return it->second;
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return Position{};
    p.erase(slash);
  }
}

bool ParseWithPositions(const std::string& text, PositionedJson& out, std::string& error) {
  try {
    out.value = json::parse(text);
  } catch (const json::parse_error& e) {
    const Position p = PositionOf(text, e.byte > 0 ? e.byte - 1 : 0);
    std::string reason = e.what();
    const size_t colon = reason.find(": ", reason.find("column"));
    if (colon != std::string::npos) reason.erase(0, colon + 2);
    error = std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + reason;
    return false;
  }
  size_t consumed = 0;
  PositionRecorder recorder(text, consumed, out.positions);
  CountingIterator begin{text.data(), &consumed};
  CountingIterator end{text.data() + text.size(), &consumed};
  json::sax_parse(begin, end, &recorder);
  return true;
}

}  // namespace protolab::workbench::rules
