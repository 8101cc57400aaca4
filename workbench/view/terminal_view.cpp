#include "workbench/view/terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "workbench/engine/event_json.h"
#include "workbench/run/lab_line.h"

namespace protolab::workbench {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kOutcome = "\x1b[1;30;43m";  // black on yellow
constexpr const char* kFlag = "\x1b[1;37;41m";     // white on red

const char* PartyColour(const std::string& party) {
  if (party == "Alice") return "\x1b[34m";
  if (party == "Bob") return "\x1b[32m";
  if (party == "Trent") return "\x1b[35m";
  return "\x1b[33m";
}

// Characters on screen (UTF-8 continuation bytes take none).
size_t Columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Printable on one row: control bytes shown as escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : ValidUtf8(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c == 127) {
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The text cut to `room` columns, its full length shown when cut.
std::string Cut(const std::string& text, size_t room) {
  if (Columns(text) <= room) return text;
  const std::string more = "… (" + std::to_string(text.size()) + " bytes)";
  const size_t keep = room > Columns(more) ? room - Columns(more) : 0;
  std::string out;
  size_t cols = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80 && ++cols > keep) break;
    out += text[i];
  }
  return out + more;
}

std::string Paint(const std::string& text, const char* colour, const ViewStyle& style) {
  return style.colour ? std::string(colour) + text + kReset : text;
}

std::string Arrow(Direction direction) { return direction == Direction::kToServer ? "↑" : "↓"; }

std::string FateMark(const Event& e) {
  switch (e.fate) {
    case Fate::kForwarded:
      return "";
    case Fate::kDropped:
      return "✗ dropped";
    case Fate::kEdited:
      return "✎ edited";
    case Fate::kRedirected:
      return "↪ to leg " + std::to_string(e.to ? e.to->leg : 0) +
             Arrow(e.to ? e.to->direction : e.direction);
    case Fate::kHeld:
      return "⏸ held";
    case Fate::kInjected:
      return "+ injected";
    case Fate::kReplayed:
      return "⟳ replay of #" + std::to_string(e.from);
  }
  return "";
}

std::string LineRow(const Event& e, const std::string& head, const ViewStyle& style) {
  const std::string from = e.record ? e.record->Sender : "?";
  const std::string to = e.record ? e.record->Receiver : "?";
  std::string route = (from.empty() ? "-" : from) + " → " + (to.empty() ? "-" : to);
  route.resize(route.size() + (Columns(route) < 16 ? 16 - Columns(route) : 0), ' ');
  const std::string leg = "leg " + std::to_string(e.leg) + Arrow(e.direction);
  std::string what;
  std::string content;
  if (e.record) {
    what =
        "#" + std::to_string(e.record->ID) + " " + (e.record->Type.empty() ? "-" : e.record->Type);
    content = Printable(e.record->Content);
  } else {
    what = "unparsed";
    content = Printable(e.raw);
  }
  std::string mark = FateMark(e);
  if (!e.rule.empty()) mark += (mark.empty() ? "" : " ") + std::string("[") + e.rule + "]";
  if (!e.error.empty()) mark += " (" + e.error + ")";
  const std::string fixed = head + route + "  " + leg + "  " + what + "  ";
  const size_t used = Columns(fixed) + (mark.empty() ? 0 : Columns(mark) + 2);
  constexpr size_t kMinRoom = 24;  // content stays readable beside a long mark
  const size_t width = static_cast<size_t>(style.width);
  const size_t room = used + kMinRoom < width ? width - used : kMinRoom;
  std::string row = head + Paint(route, PartyColour(e.record ? from : e.party), style) + "  " +
                    Paint(leg, kDim, style) + "  " + what + "  " + Cut(content, room);
  if (!mark.empty()) row += "  " + Paint(mark, kBold, style);
  return row;
}

}  // namespace

ViewStyle StyleFor(int fd) {
  ViewStyle style;
  const char* noColour = std::getenv("NO_COLOR");
  style.colour = ::isatty(fd) == 1 && (noColour == nullptr || *noColour == '\0');
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
    style.width = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 20) style.width = n;
  }
  return style;
}

std::string FormatRow(const Event& e, const ViewStyle& style) {
  char head[32];
  std::snprintf(head, sizeof head, "%5lld %8.3f  ", static_cast<long long>(e.seq), e.time);
  switch (e.kind) {
    case EventKind::kLine:
      return LineRow(e, head, style);
    case EventKind::kDecision: {
      std::string text = "   ↳ #" + std::to_string(e.from) + " " + FateName(e.fate);
      if (e.to) text += " to leg " + std::to_string(e.to->leg) + Arrow(e.to->direction);
      return head + Paint(text, kBold, style);
    }
    case EventKind::kLeg:
      return head + Paint("── leg " + std::to_string(e.leg) +
                              (e.party.empty() ? "" : " " + e.party) + ": " + e.legState +
                              (e.detail.empty() ? "" : " (" + Printable(e.detail) + ")"),
                          kDim, style);
    case EventKind::kLab: {
      // The row's own time replaces the line's date and time stamp.
      const std::string shown = WithoutStamp(e.detail);
      const std::string text = Cut(Printable(shown), style.width > 30 ? style.width - 17 : 13);
      if (e.flag) return head + Paint((style.colour ? "" : "★ ") + text, kFlag, style);
      if (e.outcome) return head + Paint((style.colour ? "" : "★ ") + text, kOutcome, style);
      return head + Paint(text, kDim, style);
    }
    case EventKind::kRun: {
      std::string text = "══ lab " + e.detail + ": " + e.runState;
      if (e.pid != 0) text += " (pid " + std::to_string(e.pid) + ")";
      if (e.exitStatus) text += " status " + std::to_string(*e.exitStatus);
      if (e.signal) text += " signal " + std::to_string(*e.signal);
      return head + Paint(text, kBold, style);
    }
  }
  return "";
}

void TerminalView::Show(const Event& event) {
  const std::string row = FormatRow(event, style_);
  if (row.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs((row + "\n").c_str(), out_);
  std::fflush(out_);
}

}  // namespace protolab::workbench
