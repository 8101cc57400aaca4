/*
 * Formats each event as one terminal row: a right-aligned sequence number and time, then a layout
 * chosen by the event's kind, with colour escapes added only when the style asks for colour. Line
 * rows measure their fixed parts in columns so the message content gets the room left over; lab
 * rows drop the lab's own stamp. TerminalView gives its BurstWriter a formatter that calls
 * AppendRow and adds the newline, so rows are built only when a burst is written.
 */
#include "workbench/view/terminal_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "workbench/engine/event_json.h"
#include "workbench/run/lab_line.h"

namespace protolab::workbench {
namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kOutcome = "\x1b[1;30;43m";  // black on yellow
constexpr const char* kFlag = "\x1b[1;37;41m";     // white on red

// Sender names other than the three listed share one colour escape.
const char* PartyColour(const std::string& party) {
  if (party == "Alice") return "\x1b[34m";
  if (party == "Bob") return "\x1b[32m";
  if (party == "Trent") return "\x1b[35m";
  return "\x1b[33m";
}

// Characters on screen (UTF-8 continuation bytes take none).
size_t Columns(std::string_view text) {
  size_t n = 0;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so "é" (two bytes) counts as one
  // column.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Printable ASCII throughout: shown as it is, one column per byte.
bool PlainAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 32 || c >= 127) return false;
  }
  return true;
}

// Printable on one row: control bytes shown as escapes.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : utf8::ReplaceInvalid(text)) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 32 || c == 127) {
      // Other control bytes become hex escapes: byte 27 gives "\x1b" from its high nibble 1 and
      // low nibble 11.
      out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Appends the text cut to `room` columns, its full length shown when cut.
void AppendCut(std::string& out, std::string_view text, size_t room) {
  if (Columns(text) <= room) {
    out += text;
    return;
  }
  // The marker gives the byte size of the text as passed, which for escaped content is the escaped
  // form.
  const std::string more = "… (" + std::to_string(text.size()) + " bytes)";
  const size_t keep = room > Columns(more) ? room - Columns(more) : 0;
  size_t cols = 0, cut = 0;
  for (; cut < text.size(); ++cut) {
    const unsigned char c = static_cast<unsigned char>(text[cut]);
    // The loop stops at the first character start past `keep`, so a multi-byte character is never
    // split. With 100 ASCII bytes and room 30, the marker "… (100 bytes)" takes 13 columns, keep
    // is 17, and 17 + 13 = 30 columns are appended.
    if ((c & 0xC0) != 0x80 && ++cols > keep) break;
  }
  out.append(text.data(), cut);
  out += more;
}

std::string Cut(const std::string& text, size_t room) {
  std::string out;
  AppendCut(out, text, room);
  return out;
}

// Appends the text as Printable() shows it, cut to `room` columns.
void AppendPrintableCut(std::string& out, const std::string& text, size_t room) {
  if (PlainAscii(text)) {  // nothing to escape: no copy
    AppendCut(out, text, room);
  } else {
    AppendCut(out, Printable(text), room);
  }
}

void AppendPainted(std::string& out, std::string_view text, const char* colour,
                   const ViewStyle& style) {
  if (style.colour) out += colour;
  out += text;
  if (style.colour) out += kReset;
}

std::string Paint(const std::string& text, const char* colour, const ViewStyle& style) {
  std::string out;
  AppendPainted(out, text, colour, style);
  return out;
}

// "%5lld %8.3f  ", without the cost of a formatted print.
void AppendHead(std::string& out, int64_t seq, double time) {
  char digits[48];
  // Pads on the left to the width but never cuts: seq 42 and time 1.5 give "   42    1.500  ", and
  // a seq over 99999 just widens the head.
  auto padded = [&](std::to_chars_result r, size_t width) {
    const size_t n = static_cast<size_t>(r.ptr - digits);
    if (n < width) out.append(width - n, ' ');
    out.append(digits, n);
  };
  padded(std::to_chars(digits, digits + sizeof digits, static_cast<long long>(seq)), 5);
  out += ' ';
  padded(std::to_chars(digits, digits + sizeof digits, time, std::chars_format::fixed, 3), 8);
  out += "  ";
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
      // Without a destination the mark falls back to leg 0 and the event's own direction.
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

void AppendLineRow(std::string& out, const Event& e, size_t headColumns, const ViewStyle& style) {
  const std::string* from = e.record ? &e.record->Sender : nullptr;
  const std::string* to = e.record ? &e.record->Receiver : nullptr;
  std::string route;
  // "?" marks a line with no parsed record and "-" a record whose sender or receiver is empty.
  route += from ? (from->empty() ? "-" : std::string_view(*from)) : "?";
  route += " → ";
  route += to ? (to->empty() ? "-" : std::string_view(*to)) : "?";
  const size_t routeColumns = Columns(route);
  // Routes are padded to 16 columns so the leg column lines up across rows.
  if (routeColumns < 16) route.append(16 - routeColumns, ' ');
  std::string leg = "leg ";
  leg += std::to_string(e.leg);
  leg += Arrow(e.direction);
  std::string what;
  if (e.record) {
    what = "#" + std::to_string(e.record->ID) + " ";
    what += e.record->Type.empty() ? "-" : e.record->Type;
  } else {
    what = "unparsed";
  }
  std::string mark = FateMark(e);
  if (!e.rule.empty()) mark += (mark.empty() ? "" : " ") + std::string("[") + e.rule + "]";
  if (!e.error.empty()) mark += " (" + e.error + ")";
  const size_t fixedColumns =
      headColumns + Columns(route) + 2 + Columns(leg) + 2 + Columns(what) + 2;
  const size_t used = fixedColumns + (mark.empty() ? 0 : Columns(mark) + 2);
  constexpr size_t kMinRoom = 24;  // content stays readable beside a long mark
  const size_t width = static_cast<size_t>(style.width);
  // Content gets the width left after the fixed parts and the mark, but at least 24 columns: with
  // width 100, a 16-column head, a 16-column route, "leg 3↑" and "#7 hello", used is 52 and room
  // 48, filling the row exactly; once used passes 76 the row runs past the width.
  const size_t room = used + kMinRoom < width ? width - used : kMinRoom;
  // The route is coloured by the sender, or by the event's party when there is no record.
  AppendPainted(out, route, PartyColour(e.record ? *from : e.party), style);
  out += "  ";
  AppendPainted(out, leg, kDim, style);
  out += "  ";
  out += what;
  out += "  ";
  AppendPrintableCut(out, e.record ? e.record->Content : e.raw, room);
  if (!mark.empty()) {
    out += "  ";
    AppendPainted(out, mark, kBold, style);
  }
}

}  // namespace

ViewStyle StyleFor(int fd) {
  ViewStyle style;
  const char* noColour = std::getenv("NO_COLOR");
  // Colour needs a terminal and NO_COLOR unset or empty.
  style.colour = ::isatty(fd) == 1 && (noColour == nullptr || *noColour == '\0');
  winsize size{};
  // Widths of 20 columns or fewer from either source are ignored, as is a COLUMNS that atoi reads
  // as 0; the default width then stays.
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) {
    style.width = size.ws_col;
  } else if (const char* columns = std::getenv("COLUMNS")) {
    const int n = std::atoi(columns);
    if (n > 20) style.width = n;
  }
  return style;
}

void AppendRow(std::string& out, const Event& e, const ViewStyle& style) {
  const size_t headStart = out.size();
  AppendHead(out, e.seq, e.time);
  const size_t headColumns = out.size() - headStart;  // ASCII
  switch (e.kind) {
    case EventKind::kLine:
      AppendLineRow(out, e, headColumns, style);
      return;
    case EventKind::kDecision: {
      std::string text = "   ↳ #" + std::to_string(e.from) + " " + FateName(e.fate);
      if (e.to) text += " to leg " + std::to_string(e.to->leg) + Arrow(e.to->direction);
      out += Paint(text, kBold, style);
      return;
    }
    case EventKind::kLeg:
      out +=
          Paint("── leg " + std::to_string(e.leg) + (e.party.empty() ? "" : " " + e.party) + ": " +
                    e.legState + (e.detail.empty() ? "" : " (" + Printable(e.detail) + ")"),
                kDim, style);
      return;
    case EventKind::kLab: {
      // The row's own time replaces the line's date and time stamp.
      const std::string shown = WithoutStamp(e.detail);
      // The lab text is cut to the width less 17 columns, or to 13 on a width of 30 or less.
      const std::string text = Cut(Printable(shown), style.width > 30 ? style.width - 17 : 13);
      if (e.flag) {
        // Without colour a star prefix keeps flag and outcome rows apart from plain ones; flag is
        // checked first, so a line with both is shown as a flag.
        out += Paint((style.colour ? "" : "★ ") + text, kFlag, style);
      } else if (e.outcome) {
        out += Paint((style.colour ? "" : "★ ") + text, kOutcome, style);
      } else {
        out += Paint(text, kDim, style);
      }
      return;
    }
    case EventKind::kRun: {
      std::string text = "══ lab " + e.detail + ": " + e.runState;
      if (e.pid != 0) text += " (pid " + std::to_string(e.pid) + ")";
      if (e.exitStatus) text += " status " + std::to_string(*e.exitStatus);
      if (e.signal) text += " signal " + std::to_string(*e.signal);
      out += Paint(text, kBold, style);
      return;
    }
  }
}

std::string FormatRow(const Event& e, const ViewStyle& style) {
  std::string row;
  AppendRow(row, e, style);
  return row;
}

TerminalView::TerminalView(std::FILE* out, ViewStyle style)
    : style_(style), writer_(out, [this](std::string& text, const Event& event) {
        AppendRow(text, event, style_);
        text += '\n';
      }) {}

void TerminalView::Show(std::shared_ptr<const Event> event) { writer_.Append(std::move(event)); }

void TerminalView::Show(const Event& event) { Show(std::make_shared<const Event>(event)); }

void TerminalView::Flush() { writer_.Flush(); }

}  // namespace protolab::workbench
