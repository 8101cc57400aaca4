/*
 * Builds the sequence chart row by row from events. Add sorts each event: leg events name a leg's
 * party, lab and run events become marks across the chart, decisions redraw a held row, and lines
 * become arrows whose ends ApplyFate picks from the fate. Lines sent toward the server wait in
 * pending_, keyed by receiver, until the server's delivery of the same record merges into that
 * arrow or cuts it at the proxy. RenderRow turns one row into a fragment whose height follows from
 * its index. Shell, Rows and Document join fragments, lanes and style.
 */
#include "workbench/chart/chart_builder.h"

#include <algorithm>
#include <cstdio>

#include "workbench/chart/svg_text.h"
#include "workbench/engine/event_json.h"

namespace protolab::workbench::chart {
namespace {

constexpr int kGutter = 92;  // "#seq" and time, left of the first lifeline
constexpr int kLaneWidth = 150;
constexpr int kRightMargin = 170;  // labels and marks may run past the last lifeline
constexpr int kMaxLanes = 12;      // further names share the last lane
// Per receiver, the oldest waiting line is forgotten once more than this many wait, so undelivered
// lines do not grow a queue without end.
constexpr size_t kMaxPending = 256;

// Centre of a lane: lane 0 sits at 92 + 75 = 167, the proxy's lane 1 at 92 + 150 + 75 = 317.
int LaneX(int lane) { return kGutter + lane * kLaneWidth + kLaneWidth / 2; }

std::string Seconds(double t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "+%.2fs", t);
  return buffer;
}

// A text that does not parse gives no record rather than an error, so callers treat it like a line
// without one.
std::optional<network::Message> ParseText(const std::string& text) {
  Result<network::Message> parsed = network::ParseMessage(text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed).value();
}

// Each label kind is cut by ShortText so that a row stays one line: unparsed text, a handshake by
// its sender, or id, type and content.
std::string RecordLabel(const std::optional<network::Message>& record, const std::string& raw) {
  if (!record) return "unparsed " + ShortText(raw, 24);
  if (record->Type == network::kHandshake) return "HANDSHAKE " + ShortText(record->Sender, 20);
  std::string label = "id " + std::to_string(record->ID) + " " + ShortText(record->Type, 12);
  if (!record->Content.empty()) label += " " + ShortText(record->Content, 24);
  return label;
}

}  // namespace

// Lane 1 is the empty name, the proxy, and ProxyLane() depends on that position; Alice, Bob and
// Trent hold lanes 0, 2 and 3 before any event.
ChartBuilder::ChartBuilder() : lanes_{"Alice", "", "Bob", "Trent"} {}

int ChartBuilder::LaneOf(const std::string& party) {
  // An empty party name means the proxy itself.
  if (party.empty()) return ProxyLane();
  auto found = std::find(lanes_.begin(), lanes_.end(), party);
  if (found != lanes_.end()) return static_cast<int>(found - lanes_.begin());
  // The name is not stored, so every later lookup of it also lands on lane 11.
  if (static_cast<int>(lanes_.size()) >= kMaxLanes) return kMaxLanes - 1;
  lanes_.push_back(party);
  // Only a real addition bumps the version, so a page refetches Lanes() only when a lifeline
  // appears.
  ++lanesVersion_;
  return static_cast<int>(lanes_.size()) - 1;
}

std::string ChartBuilder::PartyOfLeg(int64_t leg) const {
  auto found = legParty_.find(leg);
  // An unknown leg is named by its number, e.g. "leg 7", which LaneOf then treats as a party of
  // its own.
  return found == legParty_.end() ? "leg " + std::to_string(leg) : found->second;
}

int ChartBuilder::Width() const {
  // With the four initial lanes: 92 + 4 × 150 + 170 = 862 pixels.
  return kGutter + static_cast<int>(lanes_.size()) * kLaneWidth + kRightMargin;
}

int ChartBuilder::Height() const {
  // The 8 is a bottom margin; three rows give 40 + 3 × 26 + 8 = 126.
  return kHeaderHeight + static_cast<int>(rows_.size()) * kRowHeight + 8;
}

// Sets where the arrow goes and how it looks once the line's fate is known.
// Lines toward the server travel on to the receiver their record names; the
// pending list lets the server's delivery of that line join this arrow.
void ChartBuilder::ApplyFate(Row& row, Fate fate, const std::optional<std::string>& text,
                             const std::optional<Endpoint>& to, const std::string& party,
                             const std::optional<network::Message>& record) {
  // New text from a decision is re-parsed, so the arrow follows the receiver of the edited record
  // rather than that of the original.
  const std::optional<network::Message> effective = text ? ParseText(*text) : record;
  auto viaServer = [&](Row& r) {
    // Only a record naming a receiver can later be joined with its delivery. The row's index is
    // queued under that receiver, which is why callers set row.index before calling.
    if (effective && !effective->Receiver.empty() && effective->Type != network::kHandshake) {
      r.to = LaneOf(effective->Receiver);
      auto& queue = pending_[effective->Receiver];
      queue.push_back({r.index, *effective});
      if (queue.size() > kMaxPending) queue.pop_front();
    } else {
      r.to = ProxyLane();  // ends at the server: a handshake, or a line it cannot deliver
    }
  };
  // On its way in its own direction: through the server, or to the party.
  auto onward = [&](Row& r) {
    if (r.dir == Direction::kToServer) {
      viaServer(r);
    } else {
      r.to = LaneOf(party);
    }
  };
  auto toward = [&](Row& r, const Endpoint& at) {
    if (at.direction == Direction::kToServer) {
      viaServer(r);
    } else {
      r.to = LaneOf(PartyOfLeg(at.leg));
    }
  };
  // Reset because a decision reapplies a fate to a row already drawn as held.
  row.fate = FateName(fate);
  row.head = true;
  row.dashed = false;
  row.proxyMark.clear();
  // Toward the server an arrow starts at its sender; toward a party it starts at the proxy, where
  // the server's output passes.
  row.from = row.dir == Direction::kToServer ? row.senderLane : ProxyLane();
  // Used when a redirect or injection names no target: leg 0 in the row's own direction.
  const Endpoint own{0, row.dir};
  switch (fate) {
    case Fate::kForwarded:
      onward(row);
      break;
    case Fate::kEdited:
      row.proxyMark = "edit";
      if (effective) row.note = "\u270E " + ShortText(effective->Content, 16);
      onward(row);
      break;
    case Fate::kDropped:
    case Fate::kHeld:
      row.proxyMark = fate == Fate::kDropped ? "cross" : "pause";
      row.dashed = fate == Fate::kHeld;
      // A stopped line toward the server ends headless at the proxy. One toward a party still runs
      // to that party, but dashed and headless.
      if (row.dir == Direction::kToServer) {
        row.to = ProxyLane();
        row.head = false;
      } else {
        row.to = LaneOf(party);
        row.head = false;
        row.dashed = true;
      }
      break;
    case Fate::kRedirected:
      row.proxyMark = "redirect";
      toward(row, to.value_or(own));
      // The note names the new leg's party, adding "→ server" when the line was sent on toward the
      // server.
      if (to)
        row.note = "\u21AA " + PartyOfLeg(to->leg) +
                   (to->direction == Direction::kToServer ? " \u2192 server" : "");
      break;
    case Fate::kInjected:
    case Fate::kReplayed:
      row.startMark = fate == Fate::kInjected ? "injected" : "replayed";
      // Injected and replayed lines begin at the proxy whatever their direction.
      row.from = ProxyLane();
      toward(row, to.value_or(own));
      break;
  }
}

RowFragment ChartBuilder::Append(Row row) {
  // The index equals the row's position in rows_; RenderRow derives the row's height from it, and
  // the page uses it to replace fragments.
  row.index = RowCount();
  rows_.push_back(std::move(row));
  return {rows_.back().index, RenderRow(rows_.back())};
}

RowFragment ChartBuilder::AppendMark(const Event& event, std::string markClass, std::string text) {
  Row row;
  row.seq = event.seq;
  row.time = event.time;
  row.isArrow = false;
  row.markClass = std::move(markClass);
  row.text = std::move(text);
  return Append(std::move(row));
}

std::vector<RowFragment> ChartBuilder::Add(const Event& event) {
  std::vector<RowFragment> out;
  switch (event.kind) {
    case EventKind::kLeg:
      if (!event.party.empty()) legParty_[event.leg] = event.party;
      return out;
    case EventKind::kLab: {
      // Lab events that are neither an outcome nor a flag are not drawn.
      if (!event.outcome && !event.flag) return out;
      out.push_back(
          AppendMark(event, event.flag ? "flag" : "outcome",
                     (event.flag ? "\u2691 " : "\u2605 ") + ShortText(event.detail, 120)));
      return out;
    }
    case EventKind::kRun: {
      std::string text;
      // Run states other than these three draw nothing.
      if (event.runState == "running") {
        text = "\u25B6 " + event.detail +
               (event.pid ? " (pid " + std::to_string(event.pid) + ")" : "");
      } else if (event.runState == "exited") {
        text = "\u25A0 " + event.detail + " exited" +
               (event.exitStatus ? ", status " + std::to_string(*event.exitStatus) : "") +
               (event.signal ? ", signal " + std::to_string(*event.signal) : "");
      } else if (event.runState == "stopped") {
        text = "\u25A0 " + event.detail + " stopped";
      } else {
        return out;
      }
      out.push_back(AppendMark(event, "run", ShortText(text, 120)));
      return out;
    }
    case EventKind::kDecision: {
      // event.from holds the seq of the held line, so a decision for a line never held, or already
      // decided, changes nothing.
      auto held = heldRow_.find(event.from);
      if (held == heldRow_.end()) return out;
      Row& row = rows_[held->second];
      const std::string party = PartyOfLeg(event.leg);
      // The record is re-read from the row's saved raw text because the row keeps only its label,
      // type and id; the decision's own party wins over the leg's.
      ApplyFate(row, event.fate, event.text, event.to, event.party.empty() ? party : event.party,
                ParseText(row.text));
      // Erased so that a second decision for the same line is ignored.
      heldRow_.erase(held);
      out.push_back({row.index, RenderRow(row)});
      return out;
    }
    case EventKind::kLine:
      break;
  }

  std::string party = event.party;
  // A line toward the server that names no party takes its record's sender.
  if (party.empty() && event.record && event.direction == Direction::kToServer) {
    party = event.record->Sender;
  }
  // emplace keeps a leg's first party; only a kLeg event replaces it.
  if (!party.empty()) legParty_.emplace(event.leg, party);

  // The server's delivery of a line already drawn joins that line's arrow.
  if (event.direction == Direction::kToParty && event.record &&
      (event.fate == Fate::kForwarded || event.fate == Fate::kHeld ||
       event.fate == Fate::kDropped || event.fate == Fate::kEdited ||
       event.fate == Fate::kRedirected)) {
    // For a delivery the party is the receiver, the same key viaServer queued the line under.
    auto& queue = pending_[party];
    auto match = std::find_if(queue.begin(), queue.end(),
                              [&](const Pending& p) { return p.record == *event.record; });
    if (match != queue.end()) {
      const int64_t original = match->row;
      queue.erase(match);
      // Forwarded unchanged with no rule applied: the first arrow already runs from sender to
      // receiver, so no new row is drawn.
      if (event.fate == Fate::kForwarded && event.rule.empty()) return out;
      Row& first = rows_[original];  // it reached the server; the rest is this row's story
      first.to = ProxyLane();
      // The cut first row is returned before the new row, so a page replaces it before inserting
      // the delivery.
      out.push_back({first.index, RenderRow(first)});
    }
  }

  Row row;
  row.seq = event.seq;
  row.time = event.time;
  row.dir = event.direction;
  // Lines toward a party start at the proxy lane.
  row.senderLane = event.direction == Direction::kToServer ? LaneOf(party) : ProxyLane();
  row.text = event.raw;  // kept to re-read the record when a held line is decided
  if (event.record) {
    row.type = event.record->Type;
    row.id = event.record->ID;
  }
  row.label = RecordLabel(event.record, event.raw);
  // Deliveries name the record's sender, except when the proxy injected or replayed the line.
  if (event.direction == Direction::kToParty && event.record && !event.record->Sender.empty() &&
      event.fate != Fate::kInjected && event.fate != Fate::kReplayed) {
    row.label += " (from " + ShortText(event.record->Sender, 12) + ")";
  }
  if (event.fate == Fate::kReplayed) row.note = "\u21BB #" + std::to_string(event.from);
  if (event.fate == Fate::kInjected && event.to) {
    row.note = event.to->direction == Direction::kToServer
                   ? "as " + PartyOfLeg(event.to->leg)
                   : "as server \u2192 " + PartyOfLeg(event.to->leg);
  }
  // Set before ApplyFate so that pending entries carry the right row; Append later assigns the
  // same number.
  row.index = RowCount();
  ApplyFate(row, event.fate, event.text, event.to, party, event.record);
  // Kept by seq so that a later decision event can find this row.
  if (event.fate == Fate::kHeld) heldRow_[event.seq] = row.index;
  out.push_back(Append(std::move(row)));
  return out;
}

std::string ChartBuilder::RenderRow(const Row& row) const {
  // Row 0 has its top at 40; row 2 has its top at 40 + 52 = 92.
  const int top = kHeaderHeight + static_cast<int>(row.index) * kRowHeight;
  const std::string seq = std::to_string(row.seq);
  std::string svg;
  svg.reserve(640);
  svg += "<g id=\"row-" + std::to_string(row.index) + "\" data-seq=\"" + seq + "\" class=\"row ";
  svg += row.isArrow ? "arrow fate-" + row.fate : "mark " + row.markClass;
  svg += "\"";
  if (row.isArrow) {
    svg += " data-type=\"" + XmlText(row.type) + "\" data-id=\"" + std::to_string(row.id) + "\"";
  }
  // A transparent rect across the full width gives the row a target for the style's hover and
  // selection rules.
  svg += "><rect class=\"hit\" x=\"0\" y=\"" + std::to_string(top) + "\" width=\"" +
         std::to_string(Width()) + "\" height=\"" + std::to_string(kRowHeight) + "\"/>";
  svg += "<text class=\"seq\" x=\"4\" y=\"" + std::to_string(top + 17) + "\">#" + seq +
         "</text><text class=\"time\" x=\"" + std::to_string(kGutter - 6) + "\" y=\"" +
         std::to_string(top + 17) + "\">" + Seconds(row.time) + "</text>";
  if (!row.isArrow) {
    svg += "<text class=\"marktext\" x=\"" + std::to_string(kGutter) + "\" y=\"" +
           std::to_string(top + 17) + "\">" + XmlText(row.text) + "</text></g>";
    return svg;
  }

  // The arrow runs at top + 19, e.g. 59 for row 0, below the label at top + 12.
  const int y = top + 19;
  const int proxyX = LaneX(ProxyLane());
  int x1 = LaneX(row.from);
  int x2 = LaneX(row.to);
  if (x1 == x2) x2 = x1 + 40;  // a line to its own lane: a short stub to the right
  const int sign = x2 > x1 ? 1 : -1;
  svg += "<line class=\"shaft" + std::string(row.dashed ? " dashed" : "") + "\" x1=\"" +
         std::to_string(x1) + "\" y1=\"" + std::to_string(y) + "\" x2=\"" + std::to_string(x2) +
         "\" y2=\"" + std::to_string(y) + "\"/>";
  if (row.head) {
    // The head is a triangle with its tip at x2 and its 10-pixel base 9 pixels back toward x1.
    const int b = x2 - sign * 9;
    svg += "<polygon class=\"head\" points=\"" + std::to_string(x2) + "," + std::to_string(y) +
           " " + std::to_string(b) + "," + std::to_string(y - 5) + " " + std::to_string(b) + "," +
           std::to_string(y + 5) + "\"/>";
  }
  if (row.startMark == "injected") {
    svg += "<circle class=\"origin\" cx=\"" + std::to_string(x1) + "\" cy=\"" + std::to_string(y) +
           "\" r=\"5\"/>";
  } else if (row.startMark == "replayed") {
    svg += "<circle class=\"origin\" cx=\"" + std::to_string(x1) + "\" cy=\"" + std::to_string(y) +
           "\" r=\"6\"/><circle class=\"origin inner\" cx=\"" + std::to_string(x1) + "\" cy=\"" +
           std::to_string(y) + "\" r=\"2.5\"/>";
  }
  const std::string py = std::to_string(y);
  // Proxy marks are drawn on the proxy lifeline even when the arrow does not end there.
  if (row.proxyMark == "cross") {
    svg += "<path class=\"cross\" d=\"M" + std::to_string(proxyX - 6) + " " +
           std::to_string(y - 6) + "l12 12m0 -12l-12 12\"/>";
  } else if (row.proxyMark == "pause") {
    svg += "<rect class=\"pause\" x=\"" + std::to_string(proxyX - 6) + "\" y=\"" +
           std::to_string(y - 7) + "\" width=\"4\" height=\"14\"/><rect class=\"pause\" x=\"" +
           std::to_string(proxyX + 2) + "\" y=\"" + std::to_string(y - 7) +
           "\" width=\"4\" height=\"14\"/>";
  } else if (row.proxyMark == "edit" || row.proxyMark == "redirect") {
    svg += "<circle class=\"badge\" cx=\"" + std::to_string(proxyX) + "\" cy=\"" + py +
           "\" r=\"8\"/><text class=\"glyph\" x=\"" + std::to_string(proxyX) + "\" y=\"" +
           std::to_string(y + 4) + "\">" + (row.proxyMark == "edit" ? "\u270E" : "\u21AA") +
           "</text>";
  }
  std::string label = row.label;
  if (!row.note.empty()) label += "  " + row.note;
  // The label starts 8 pixels right of the arrow's left end, whichever way the arrow points.
  svg += "<text class=\"label\" x=\"" + std::to_string(std::min(x1, x2) + 8) + "\" y=\"" +
         std::to_string(top + 12) + "\">" + XmlText(label) + "</text></g>";
  return svg;
}

std::string ChartBuilder::Lanes() const {
  std::string svg = "<g id=\"lanes\">";
  for (size_t i = 0; i < lanes_.size(); ++i) {
    const int x = LaneX(static_cast<int>(i));
    // The empty name is drawn as "proxy", with a dashed lifeline.
    const bool proxy = lanes_[i].empty();
    svg += "<text class=\"lane-name" + std::string(proxy ? " proxy" : "") + "\" x=\"" +
           std::to_string(x) + "\" y=\"20\">" + (proxy ? "proxy" : XmlText(lanes_[i])) + "</text>";
    svg += "<line class=\"lifeline" + std::string(proxy ? " proxy" : "") + "\" x1=\"" +
           std::to_string(x) + "\" y1=\"28\" x2=\"" + std::to_string(x) + "\" y2=\"100%\"/>";
  }
  return svg + "</g>";
}

std::string ChartBuilder::Style() {
  return R"(<style>
.msc{font-family:ui-monospace,"DejaVu Sans Mono",monospace;font-size:11px;--fg:#1d2330;--muted:#6b7280;--bg:#fff;
--fwd:#2f5f9e;--edit:#9a6a00;--drop:#b3261e;--held:#c26100;--inj:#6d3fa0;--rep:#0f7a64;--redir:#1f77b4}
@media (prefers-color-scheme:dark){.msc{--fg:#e5e7eb;--muted:#9ca3af;--bg:#15181e;
--fwd:#7fb0f0;--edit:#f0c060;--drop:#ff7b72;--held:#ffa657;--inj:#c9a0f5;--rep:#56d4b4;--redir:#79c0ff}}
.msc text{fill:var(--fg)}
.msc .bgfill{fill:var(--bg)}
.msc .lane-name{font-weight:bold;text-anchor:middle;font-size:13px;paint-order:stroke;stroke:var(--bg);stroke-width:5px}
.msc .lane-name.proxy{fill:var(--muted);font-style:italic}
.msc .lifeline{stroke:var(--muted);stroke-width:1}
.msc .lifeline.proxy{stroke-dasharray:3 4}
.msc .hit{fill:transparent}
.msc .row:hover .hit{fill:rgba(127,127,127,.12)}
.msc .row.selected .hit{fill:rgba(80,140,255,.22)}
.msc .seq{fill:var(--muted)}
.msc .time{fill:var(--muted);text-anchor:end;font-size:10px}
.msc .shaft{stroke:var(--c,var(--fwd));stroke-width:1.6}
.msc .shaft.dashed{stroke-dasharray:5 4}
.msc .head{fill:var(--c,var(--fwd))}
.msc .label{fill:var(--c,var(--fwd))}
.msc .fate-edited{--c:var(--edit)}.msc .fate-dropped{--c:var(--drop)}.msc .fate-held{--c:var(--held)}
.msc .fate-injected{--c:var(--inj)}.msc .fate-replayed{--c:var(--rep)}.msc .fate-redirected{--c:var(--redir)}
.msc .cross{stroke:var(--drop);stroke-width:2.4}
.msc .pause{fill:var(--held)}
.msc .badge{fill:var(--bg);stroke:var(--c);stroke-width:1.4}
.msc .glyph{fill:var(--c);text-anchor:middle;font-size:12px}
.msc .origin{fill:var(--bg);stroke:var(--c);stroke-width:1.6}
.msc .origin.inner{fill:var(--c)}
.msc .mark .marktext{font-weight:bold}
.msc .mark.outcome .hit{fill:rgba(46,160,67,.16)}
.msc .mark.flag .hit{fill:rgba(210,153,34,.28)}
.msc .mark.run .marktext{fill:var(--muted);font-weight:normal}
</style>)";
}

// The rows group is left empty for Document or a page to fill.
std::string ChartBuilder::Shell() const {
  const std::string w = std::to_string(Width());
  const std::string h = std::to_string(Height());
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"msc\" width=\"" + w +
                    "\" height=\"" + h + "\" viewBox=\"0 0 " + w + " " + h + "\">\n" + Style() +
                    "\n";
  svg += "<rect class=\"bgfill\" x=\"0\" y=\"0\" width=\"100%\" height=\"100%\"/>\n";
  svg += Lanes() + "\n<g id=\"rows\"></g>\n</svg>\n";
  return svg;
}

std::vector<std::string> ChartBuilder::Rows() const {
  std::vector<std::string> rows;
  rows.reserve(rows_.size());
  for (const Row& row : rows_) rows.push_back(RenderRow(row));
  return rows;
}

std::string ChartBuilder::Document() const {
  const std::string emptyRows = "<g id=\"rows\"></g>";
  std::string rows = "<g id=\"rows\">\n";
  for (const Row& row : rows_) rows += RenderRow(row) + "\n";
  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Shell();
  // Lane names are escaped, so the first match of the empty rows group is the placeholder Shell
  // wrote and not text inside a name.
  svg.replace(svg.find(emptyRows), emptyRows.size(), rows + "</g>");
  return svg;
}

}  // namespace protolab::workbench::chart
