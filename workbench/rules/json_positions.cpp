#include "workbench/rules/json_positions.h"

#include <algorithm>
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

// Where each line starts, so that placing a value costs a binary search
// rather than a scan from the top (a file of many values stays linear).
class LineStarts {
 public:
  explicit LineStarts(const std::string& text) : size_(text.size()) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }

  Position At(size_t offset) const {
    offset = std::min(offset, size_);
    const auto next = std::upper_bound(starts_.begin(), starts_.end(), offset);
    const size_t line = static_cast<size_t>(next - starts_.begin());
    return Position{static_cast<int>(line), static_cast<int>(offset - starts_[line - 1]) + 1};
  }

 private:
  size_t size_;
  std::vector<size_t> starts_;
};

// The reader looks no deeper than a rule's injection fields; recording the
// path of every value of a deeply nested file would cost memory quadratic in
// its depth.
constexpr size_t kDeepestRecorded = 8;

// "[json.exception.parse_error.101] parse error at line 1, column 2: reason"
// or "[json.exception.out_of_range.406] reason": the reason alone.
std::string ReasonOf(const std::string& what) {
  std::string reason = what;
  const size_t column = reason.find("column");
  const size_t colon = reason.find(": ", column == std::string::npos ? 0 : column);
  if (column != std::string::npos && colon != std::string::npos) {
    reason.erase(0, colon + 2);
  } else if (reason.rfind("[json.exception.", 0) == 0 && reason.find("] ") != std::string::npos) {
    reason.erase(0, reason.find("] ") + 2);
  }
  return reason;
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

// Records the position of each value by its JSON pointer, and the first
// syntax error; builds nothing.
class PositionRecorder : public nlohmann::json_sax<json> {
 public:
  PositionRecorder(const std::string& text, const size_t& consumed,
                   std::map<std::string, Position>& positions)
      : text_(text), lines_(text), consumed_(consumed), positions_(positions) {}

  // "LINE:COLUMN: reason" once the text failed to parse.
  const std::string& error() const { return error_; }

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
    if (stack_.size() > kDeepestRecorded) return true;
    // The key's string ends just before the consumed position: find its start.
    size_t end = consumed_ > 0 ? consumed_ - 1 : 0;
    while (end > 0 && text_[end] != '"') --end;
    size_t start = end;
    while (start > 0) {
      --start;
      if (text_[start] == '"' && (start == 0 || text_[start - 1] != '\\')) break;
    }
    positions_[Path()] = lines_.At(start);
    return true;
  }
  bool parse_error(std::size_t byte, const std::string&,
                   const nlohmann::detail::exception& e) override {
    const Position p = lines_.At(byte > 0 ? byte - 1 : 0);
    error_ = std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + ReasonOf(e.what());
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
    if ((stack_.empty() || !stack_.back().object) && stack_.size() <= kDeepestRecorded) {
      size_t offset = consumed_ > 0 ? consumed_ - 1 : 0;
      if (!container) {  // scan back over the token to its first character
        while (offset > 0 &&
               std::string(",[: \t\r\n").find(text_[offset - 1]) == std::string::npos) {
          --offset;
        }
      }
      positions_[Path()] = lines_.At(offset);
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
  const LineStarts lines_;
  const size_t& consumed_;
  std::map<std::string, Position>& positions_;
  std::vector<Frame> stack_;
  std::string error_;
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
  // The positions pass also finds every error the parser can raise (syntax,
  // and numbers out of range), so that none escapes as an exception.
  size_t consumed = 0;
  PositionRecorder recorder(text, consumed, out.positions);
  CountingIterator begin{text.data(), &consumed};
  CountingIterator end{text.data() + text.size(), &consumed};
  if (!json::sax_parse(begin, end, &recorder)) {
    error = recorder.error();
    return false;
  }
  out.value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!out.value.is_discarded()) return true;
  error = "1:1: the file does not parse as JSON";  // the positions pass would have said where
  return false;
}

}  // namespace protolab::workbench::rules
