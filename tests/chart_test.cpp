// The sequence chart: one arrow per message however many times the proxy
// saw it, fates drawn at the proxy, rows replaced in place, any bytes made
// into well-formed text.
#include <gtest/gtest.h>

#include "support/count_of.h"
#include "workbench/chart/chart.h"
#include "workbench/chart/chart_builder.h"
#include "workbench/chart/svg_text.h"
#include "workbench/engine/event_json.h"

namespace protolab::workbench::chart {
namespace {

// The marshalled text of one message, as the proxy would see it on a leg.
std::string Line(int64_t id, const std::string& from, const std::string& to,
                 const std::string& content) {
  return network::Message{id, from, to, content, network::kMessage}.Marshal().value();
}

// Feeds events to one ChartBuilder with rising sequence numbers and keeps the row fragments the
// latest event produced, so a test can check exactly what each event redrew.
class Feeder {
 public:
  Event Add(int64_t leg, const std::string& party, Direction dir, const std::string& raw,
            Fate fate = Fate::kForwarded) {
    Event e;
    e.seq = ++seq_;
    e.kind = EventKind::kLine;
    e.leg = leg;
    e.party = party;
    e.direction = dir;
    e.raw = raw;
    // A line that does not parse is still fed, just without a record.
    Result<network::Message> parsed = network::ParseMessage(raw);
    if (parsed.ok()) e.record = parsed.value();
    e.fate = fate;
    return Feed(e);
  }
  Event Feed(Event e) {
    // A nonzero seq is kept as given; zero takes the next number.
    e.seq = e.seq ? e.seq : ++seq_;
    last_ = builder.Add(e);
    events.push_back(e);
    return e;
  }
  const std::vector<RowFragment>& last() const { return last_; }

  ChartBuilder builder;
  std::vector<Event> events;

 private:
  int64_t seq_ = 0;
  std::vector<RowFragment> last_;
};

TEST(ChartTest, AServerDeliveryJoinsItsLinesArrow) {
  Feeder run;
  const std::string m1 = Line(1, "Alice", "Bob", "Alice");
  run.Add(1, "Alice", Direction::kToServer, m1);
  EXPECT_EQ(run.last().size(), 1u);
  run.Add(2, "Bob", Direction::kToParty, m1);
  // Bob's leg delivering m1 joins m1's existing arrow, so nothing new is drawn.
  EXPECT_TRUE(run.last().empty());
  const std::string m2 = Line(2, "Bob", "Alice", "17");
  run.Add(2, "Bob", Direction::kToServer, m2);
  run.Add(1, "Alice", Direction::kToParty, m2);
  const std::string svg = run.builder.Document();
  // Four lines make only two arrows and two rows.
  EXPECT_EQ(testing::CountOf(svg, "data-type=\"MESSAGE\""), 2u);
  EXPECT_EQ(run.builder.RowCount(), 2);
}

TEST(ChartTest, AHeldLineIsRedrawnInItsRowOnceDecided) {
  const struct {
    Fate fate;
    std::string mark;
  } cases[] = {{Fate::kDropped, "class=\"cross\""},
               {Fate::kEdited, "\u270E"},
               {Fate::kForwarded, "class=\"head\""}};
  // Each fate gets a fresh builder; the decision points at the held line through its seq in from
  // and must redraw row 0 without the pause mark.
  for (const auto& c : cases) {
    Feeder run;
    const Event held =
        run.Add(1, "Alice", Direction::kToServer, Line(3, "Alice", "Bob", "x"), Fate::kHeld);
    ASSERT_EQ(run.last().size(), 1u);
    EXPECT_NE(run.last()[0].svg.find("class=\"pause\""), std::string::npos);
    Event decision;
    decision.kind = EventKind::kDecision;
    decision.leg = 1;
    decision.party = "Alice";
    decision.from = held.seq;
    decision.fate = c.fate;
    // Only an edit carries replacement text.
    if (c.fate == Fate::kEdited) decision.text = Line(3, "Alice", "Bob", "y");
    run.Feed(decision);
    ASSERT_EQ(run.last().size(), 1u) << FateName(c.fate);
    EXPECT_EQ(run.last()[0].row, 0);
    EXPECT_NE(run.last()[0].svg.find(c.mark), std::string::npos) << FateName(c.fate);
    EXPECT_EQ(run.last()[0].svg.find("class=\"pause\""), std::string::npos);
  }
}

TEST(ChartTest, OutcomesFlagsAndForgedLinesAreMarked) {
  Feeder run;
  Event injected;
  injected.kind = EventKind::kLine;
  injected.leg = 2;
  injected.party = "Bob";
  injected.direction = Direction::kToServer;
  injected.raw = Line(5, "Trent", "Bob", "c");
  injected.record = network::ParseMessage(injected.raw).value();
  injected.fate = Fate::kInjected;
  injected.to = Endpoint{2, Direction::kToServer};
  run.Feed(injected);
  // A forged line is styled as injected and carries an origin mark.
  EXPECT_NE(run.last()[0].svg.find("fate-injected"), std::string::npos);
  EXPECT_NE(run.last()[0].svg.find("class=\"origin\""), std::string::npos);

  Event flag;
  flag.kind = EventKind::kLab;
  // A lab event marked as both outcome and flag draws a flag mark, with its detail escaped for
  // XML.
  flag.outcome = flag.flag = true;
  flag.detail = "flag{x<y}";
  run.Feed(flag);
  EXPECT_NE(run.last()[0].svg.find("mark flag"), std::string::npos);
  EXPECT_NE(run.last()[0].svg.find("flag{x&lt;y}"), std::string::npos);

  Event plain;
  plain.kind = EventKind::kLab;
  plain.detail = "[SERVER] something";
  run.Feed(plain);
  // A lab event with neither mark draws nothing.
  EXPECT_TRUE(run.last().empty());
}

TEST(ChartTest, AnyBytesBecomeWellFormedText) {
  EXPECT_EQ(XmlText("a<b&\"c'"), "a&lt;b&amp;&quot;c&apos;");
  // An invalid byte becomes U+FFFD and a control byte a middle dot.
  EXPECT_EQ(XmlText(std::string("\xff\x01", 2)), "\uFFFD\u00B7");
  // Each byte of a cut multibyte sequence becomes its own replacement character.
  EXPECT_EQ(XmlText("\xe2\x82"), "\uFFFD\uFFFD");  // a cut sequence
  EXPECT_EQ(ShortText("abcdefghij", 10), "abcdefghij");
  // Cut to 7 characters: four from the start, an ellipsis, two from the end.
  EXPECT_EQ(ShortText("abcdefghijk", 7), "abcd\u2026jk");
  // Lengths count characters, not bytes: eight two-byte characters are cut to seven the same way.
  EXPECT_EQ(ShortText("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 7),
            "\u00e9\u00e9\u00e9\u00e9\u2026\u00e9\u00e9");
}

}  // namespace
}  // namespace protolab::workbench::chart
