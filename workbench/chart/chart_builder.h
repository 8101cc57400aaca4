// Grows the message-sequence chart one event at a time, so that the -chart
// command and the web page share one drawing. Every row has the same height
// and is one `<g id="row-N">` fragment: the page inserts new fragments and
// replaces changed ones (a held line decided, a delivery that turned out
// different) without redrawing the rest.
//
// A line that passes the proxy toward the server and comes back from the
// server to its receiver unchanged is one arrow, from its sender to its
// receiver, across the proxy's lifeline; whatever the proxy did to it shows
// at the proxy.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "workbench/engine/event.h"

namespace protolab::workbench::chart {

inline constexpr int kRowHeight = 26;
inline constexpr int kHeaderHeight = 40;

// One row fragment, new or replacing the row of the same index.
struct RowFragment {
  int64_t row = 0;
  std::string svg;
};

class ChartBuilder {
 public:
  ChartBuilder();

  // Feeds the next event (in sequence order); returns the rows it drew or
  // redrew. Events that the chart does not show return nothing.
  std::vector<RowFragment> Add(const Event& event);

  int64_t RowCount() const { return static_cast<int64_t>(rows_.size()); }
  int Width() const;
  int Height() const;
  // Bumped whenever a lifeline is added, so a page knows to fetch Lanes().
  int64_t LanesVersion() const { return lanesVersion_; }

  // `<g id="lanes">`: the lifelines and their names.
  std::string Lanes() const;
  // The `<style>` shared by the standalone document and the page.
  static std::string Style();
  // A standalone SVG document of everything added so far.
  std::string Document() const;
  // The same document with an empty `<g id="rows">`, and the rows on their
  // own: a page shows only the rows in view.
  std::string Shell() const;
  std::vector<std::string> Rows() const;

 private:
  struct Row {
    int64_t index = 0;
    int64_t seq = 0;
    double time = 0;
    bool isArrow = true;
    // An arrow: a line from lane `from` to lane `to`, marks at the proxy.
    Direction dir = Direction::kToServer;
    int senderLane = 0;
    int from = 0;
    int to = 0;
    std::string fate;       // css class: forwarded, dropped, held, ...
    std::string startMark;  // "", "injected", "replayed"
    std::string proxyMark;  // "", "pause", "cross", "edit", "redirect"
    bool head = true;
    bool dashed = false;
    std::string label;  // valid UTF-8, unescaped
    std::string note;   // after the label: where it went, what it copies
    std::string type;   // the record's type, for the page and tests
    int64_t id = 0;
    // A mark across the chart: "outcome", "flag" or "run".
    std::string markClass;
    std::string text;
  };
  struct Pending {
    int64_t row;
    network::Message record;
  };

  int LaneOf(const std::string& party);
  int ProxyLane() const { return 1; }
  std::string PartyOfLeg(int64_t leg) const;
  void ApplyFate(Row& row, Fate fate, const std::optional<std::string>& text,
                 const std::optional<Endpoint>& to, const std::string& sender,
                 const std::optional<network::Message>& record);
  std::string RenderRow(const Row& row) const;
  RowFragment Append(Row row);
  // A row across the chart: an outcome, a flag, or a change of the run.
  RowFragment AppendMark(const Event& event, std::string markClass, std::string text);

  std::vector<Row> rows_;
  std::vector<std::string> lanes_;  // lane names; "" is the proxy
  int64_t lanesVersion_ = 0;
  std::map<int64_t, std::string> legParty_;
  std::map<int64_t, int64_t> heldRow_;                  // held line's seq -> its row
  std::map<std::string, std::deque<Pending>> pending_;  // receiver -> lines on their way
};

}  // namespace protolab::workbench::chart
