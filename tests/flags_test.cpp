/*
 * Tests FlagSet, the launcher's option parser, and Quote. LabFlags registers the launcher's three
 * flags, and each case parses one argument list into a new set. For every outcome the test checks
 * the exact output: empty when parsing succeeds, the usage alone for help, and an error line
 * followed by the usage. The switch test repeats this for bool flags, which take a value only in
 * the -name=value form.
 */
#include "launcher/flags.h"

#include <gtest/gtest.h>

namespace protolab::launcher {
namespace {

// Flags are listed sorted by name, not in the order LabFlags registers them. Int flags show "int"
// and string flags "string", and string defaults are quoted.
const char kUsage[] =
    "Usage of ./protolab:\n"
    "  -protocol string\n"
    "    \tProtocol to run. (e.g. authentication) (default \"authentication\")\n"
    "  -proxy-port int\n"
    "    \tPort the proxy listens on. (default 8034)\n"
    "  -server-port int\n"
    "    \tPort the server listens on. (default 8035)\n";

FlagSet LabFlags(const std::string& program = "./protolab") {
  FlagSet flags(program);
  flags.Int("server-port", 8035, "Port the server listens on.");
  flags.Int("proxy-port", 8034, "Port the proxy listens on.");
  flags.String("protocol", "authentication", "Protocol to run. (e.g. authentication)");
  return flags;
}

TEST(FlagSetTest, UsageTextIsExact) {
  EXPECT_EQ(LabFlags().Usage(), kUsage);
  // An empty program name is kept as it is, leaving nothing between "of " and the colon.
  EXPECT_EQ(LabFlags("").Usage().substr(0, 10), "Usage of :");
}

TEST(FlagSetTest, ParsesArgumentLists) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string message;  // first line of the output, if any
    int64_t server = 8035, proxy = 8034;
    std::string protocol = "authentication";
  };
  using O = FlagSet::Outcome;
  // Parsing stops at the first word that is not a flag ("word", a lone "-"), or after a consumed
  // "--". Flags after that point are never read, so "-server-port=x" causes no error there.
  // Prefixes 0x, 0o, 0b and a bare leading 0 select the base, so 0x1f63 = 8035 and 017 = 0o17 =
  // 15. A single "_" is allowed only between digits or after a prefix: -1_000 = -1000, +0x_ff =
  // 255. A string flag takes the next argument even when it looks like a flag.
  const Case cases[] = {
      {{}, O::kParsed, ""},
      {{"-protocol", "sla"}, O::kParsed, "", 8035, 8034, "sla"},
      {{"--protocol=slke"}, O::kParsed, "", 8035, 8034, "slke"},
      {{"-protocol="}, O::kParsed, "", 8035, 8034, ""},
      {{"-protocol", "-proxy-port"}, O::kParsed, "", 8035, 8034, "-proxy-port"},
      {{"-server-port", "1", "--server-port=2"}, O::kParsed, "", 2},
      {{"-server-port=0x1f63"}, O::kParsed, "", 8035},
      {{"-server-port=0X1F"}, O::kParsed, "", 31},
      {{"-server-port=0o17", "-proxy-port=017"}, O::kParsed, "", 15, 15},
      {{"-server-port=0b101"}, O::kParsed, "", 5},
      {{"-server-port=-1_000", "-proxy-port=+0x_ff"}, O::kParsed, "", -1000, 255},
      {{"-server-port=-9223372036854775808"}, O::kParsed, "", INT64_MIN},
      {{"-server-port=9223372036854775807"}, O::kParsed, "", INT64_MAX},
      {{"-server-port=0"}, O::kParsed, "", 0},
      {{"word", "-server-port=x"}, O::kParsed, ""},
      {{"-", "-server-port=x"}, O::kParsed, ""},
      {{"--", "-server-port=x"}, O::kParsed, ""},
      {{"-proxy-port", "0", "rest", "--bogus"}, O::kParsed, "", 8035, 0},
      {{"-h"}, O::kHelp, ""},
      {{"--help"}, O::kHelp, ""},
      {{"-help=yes"}, O::kHelp, ""},
      {{"-bogus"}, O::kError, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, O::kError, "flag provided but not defined: -bogus"},
      {{"-SERVER-PORT=1"}, O::kError, "flag provided but not defined: -SERVER-PORT"},
      {{"---protocol"}, O::kError, "bad flag syntax: ---protocol"},
      {{"-=x"}, O::kError, "bad flag syntax: -=x"},
      {{"--=x"}, O::kError, "bad flag syntax: --=x"},
      {{"-protocol"}, O::kError, "flag needs an argument: -protocol"},
      {{"-server-port", "abc"},
       O::kError,
       "invalid value \"abc\" for flag -server-port: parse error"},
      {{"-server-port="}, O::kError, "invalid value \"\" for flag -server-port: parse error"},
      {{"-proxy-port=08"}, O::kError, "invalid value \"08\" for flag -proxy-port: parse error"},
      {{"-proxy-port=1__0"}, O::kError, "invalid value \"1__0\" for flag -proxy-port: parse error"},
      {{"-proxy-port=_1"}, O::kError, "invalid value \"_1\" for flag -proxy-port: parse error"},
      {{"-proxy-port=1_"}, O::kError, "invalid value \"1_\" for flag -proxy-port: parse error"},
      {{"-proxy-port=0x"}, O::kError, "invalid value \"0x\" for flag -proxy-port: parse error"},
      {{"-proxy-port=1.5"}, O::kError, "invalid value \"1.5\" for flag -proxy-port: parse error"},
      {{"-proxy-port=9223372036854775808"},
       O::kError,
       "invalid value \"9223372036854775808\" for flag -proxy-port: value out of range"},
      {{"-proxy-port=-0x8000000000000001"},
       O::kError,
       "invalid value \"-0x8000000000000001\" for flag -proxy-port: value out of range"},
      {{"-proxy-port=a\tb\"\xff"},
       O::kError,
       "invalid value \"a\\tb\\\"\\xff\" for flag -proxy-port: parse error"},
  };
  // Each case gets a new set, because Parse stores values into the flags.
  for (const Case& c : cases) {
    FlagSet flags = LabFlags();
    const FlagSet::ParseResult result = flags.Parse(c.args);
    std::string where;
    // Puts each argument in brackets so that a failure shows empty and blank arguments.
    for (const auto& a : c.args) where += "[" + a + "]";
    ASSERT_EQ(result.outcome, c.outcome) << where;
    switch (c.outcome) {
      case O::kParsed:
        EXPECT_EQ(result.output, "") << where;
        EXPECT_EQ(flags.GetInt("server-port"), c.server) << where;
        EXPECT_EQ(flags.GetInt("proxy-port"), c.proxy) << where;
        EXPECT_EQ(flags.GetString("protocol"), c.protocol) << where;
        break;
      case O::kHelp:
        EXPECT_EQ(result.output, kUsage) << where;
        break;
      case O::kError:
        // An error prints its message line, then the full usage.
        EXPECT_EQ(result.output, c.message + "\n" + kUsage) << where;
        break;
    }
  }
}

// A bool flag never takes the next argument: in "-csv r -roster x" the word r ends the options, so
// roster keeps its empty default. A later -csv=false overrides an earlier -csv. Values such as 0
// and true are accepted, while yes and an empty value are parse errors.
TEST(FlagSetTest, SwitchesTakeNoArgument) {
  struct Case {
    std::vector<std::string> args;
    bool csv;
    std::string roster;
    std::string error = "";  // first line of the output, if any
  };
  const Case cases[] = {
      {{}, false, ""},
      {{"-csv"}, true, ""},
      {{"--csv", "-roster", "r"}, true, "r"},
      {{"-csv", "r", "-roster", "x"}, true, ""},  // the word ends the options
      {{"-csv", "-csv=false"}, false, ""},
      {{"-csv=0"}, false, ""},
      {{"-csv=true"}, true, ""},
      {{"-csv=yes"}, false, "", "invalid value \"yes\" for flag -csv: parse error"},
      {{"-csv="}, false, "", "invalid value \"\" for flag -csv: parse error"},
  };
  // Bool flags show no type word, and only the non-false default of verbose is shown; the empty
  // default of roster is not shown.
  const std::string usage =
      "Usage of tool:\n  -csv\n    \tAs CSV.\n  -roster string\n    \tRoster.\n"
      "  -verbose\n    \tTalk. (default true)\n";
  for (const Case& c : cases) {
    FlagSet flags("tool");
    flags.Bool("csv", false, "As CSV.");
    flags.Bool("verbose", true, "Talk.");
    flags.String("roster", "", "Roster.");
    const FlagSet::ParseResult result = flags.Parse(c.args);
    std::string where;
    for (const auto& a : c.args) where += "[" + a + "]";
    if (!c.error.empty()) {
      EXPECT_EQ(result.outcome, FlagSet::Outcome::kError) << where;
      EXPECT_EQ(result.output, c.error + "\n" + usage) << where;
      continue;
    }
    ASSERT_EQ(result.outcome, FlagSet::Outcome::kParsed) << where << result.output;
    EXPECT_EQ(flags.GetBool("csv"), c.csv) << where;
    EXPECT_TRUE(flags.GetBool("verbose")) << where;
    EXPECT_EQ(flags.GetString("roster"), c.roster) << where;
  }
}

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
  EXPECT_EQ(Quote("authentication"), "\"authentication\"");
  EXPECT_EQ(Quote("\a\b\f\n\r\t\v\x01\x7f"), R"("\a\b\f\n\r\t\v\x01\x7f")");
  EXPECT_EQ(Quote("\xc3\xa9\xc2\xa0\xe2\x80\x8b"), "\"\xc3\xa9\\u00a0\\u200b\"");
}

}  // namespace
}  // namespace protolab::launcher
