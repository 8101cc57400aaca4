/*
 * Tests the classroom side of the lab. A run given a course secret and student id prints that
 * student's own flag when reached through the proxy. A separate flags tool, run as a command,
 * prints a student's flags, writes a roster as CSV and traces a flag back to its student and
 * protocol. Bad arguments or files make it exit 2 with a given first error line. A last test
 * starts the lab with bad student settings and expects exit 1 with one stderr line.
 */
#include <gtest/gtest.h>

#include "support/command_run.h"
#include "support/lab_run.h"
#include "support/temp_dir.h"

namespace protolab::testing {
namespace {

// Flags computed apart from the code (see classroom_test.cpp).
const std::string kSecret = "correct horse battery staple, 32+ bytes of course secret";
// One line per protocol, in the order the tool prints them.
const std::string kAliceFlags =
    "authentication flag{46680628630870c9d51ceb0edd2}\n"
    "sla flag{afee99e28a12}\n"
    "slke flag{eaf52506043532d}\n"
    "mitm flag{18f4ab840555628c8028f}\n";
// The first of kAliceFlags, the one the lab run must print.
const std::string kAliceAuthenticationFlag = "flag{46680628630870c9d51ceb0edd2}";
// A comment, a blank line and an id with a dot and dash are all accepted, as the cases below show.
const std::string kRoster = "# group A\nalice01\n\nBob.Smith-2\n";

CommandResult Flags(const std::vector<std::string>& args) {
  return RunCommand(PROTOLAB_FLAGS_BINARY, args);
}

// A student's machine reaches the authentication flaw through the proxy and
// is shown their own flag, which the instructor's tool traces back to them.
TEST(ClassroomTest, LabPrintsTheStudentsFlagAndTheToolNamesThem) {
  TempDir dir;
  const std::string secret = dir.Write("secret", kSecret);
  const std::string roster = dir.Write("roster", kRoster);
  LabRun run("authentication",
             [](LineProxy& proxy, const Line& line, const network::Message& msg) {
               // The same hook as the flag test: Bob's own nonce and ciphertext come back to him
               // as messages 3 and 5.
               if (msg.ID == 1) {
                 (void)proxy.Forward(line);
               } else if (msg.ID == 2) {  // Bob's nonce comes back as if Alice had encrypted it
                 Inject(proxy, "Alice", 3, "Alice", "Bob", msg.Content);
               } else if (msg.ID == 4) {  // Bob's own ciphertext, back to him as Trent's answer
                 Inject(proxy, "Trent", 5, "Trent", "Bob", msg.Content);
               }
             },
             {{"PROTOLAB_FLAG_SECRET_FILE=" + secret, "PROTOLAB_STUDENT_ID=alice01"}});
  // Waits for the end of any flag line, since the exact flag is checked next.
  ASSERT_TRUE(run.lab().WaitForStdout("}\n", 30s)) << run.lab().Stderr();
  EXPECT_EQ(run.lab().Stdout(),
            "Congratulations, you solved the challenge!\n" + kAliceAuthenticationFlag + "\n");
  // Stderr must not contain even the first 12 characters of the secret.
  EXPECT_EQ(run.lab().Stderr().find(kSecret.substr(0, 12)), std::string::npos);

  // -check names the student and protocol the flag belongs to.
  const CommandResult check =
      Flags({"-secret-file", secret, "-roster", roster, "-check", kAliceAuthenticationFlag});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "student alice01, protocol authentication\n");
  EXPECT_EQ(check.err, "");
}

TEST(ClassroomTest, ToolPrintsAndChecksFlags) {
  TempDir dir;
  const std::string secret = dir.Write("secret", kSecret);
  const std::string roster = dir.Write("roster", kRoster);
  // One student's four flags, the roster as CSV in roster order, a check that finds Bob.Smith-2's
  // slke flag, and three near misses that exit 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"-secret-file", secret, "-student", "alice01"}, 0, kAliceFlags},
      {{"--secret-file=" + secret, "-roster", roster, "-csv"},
       0,
       "student,authentication,sla,slke,mitm\n"
       "alice01,flag{46680628630870c9d51ceb0edd2},flag{afee99e28a12},flag{eaf52506043532d},"
       "flag{18f4ab840555628c8028f}\n"
       "Bob.Smith-2,flag{004ec8e045417fae82e9936a4e6},flag{5312c9f5c716},flag{74a70972f193442},"
       "flag{8fecd680e46aa129d2e41}\n"},
      {{"-secret-file", secret, "-roster", roster, "-check", "flag{74a70972f193442}"},
       0,
       "student Bob.Smith-2, protocol slke\n"},
      // Right form, but nobody's: another student's id, a changed digit, a
      // neighbouring protocol's length.
      {{"-secret-file", secret, "-roster", roster, "-check", "flag{74a70972f193443}"},
       1,
       "belongs to nobody on the roster\n"},
      {{"-secret-file", secret, "-roster", roster, "-check", "flag{74a70972f19344}"},
       1,
       "belongs to nobody on the roster\n"},
      {{"-secret-file", secret, "-roster", dir.Write("others", "carol\n"), "-check",
        "flag{74a70972f193442}"},
       1,
       "belongs to nobody on the roster\n"},
  };
  // No case writes to stderr, not even the failing checks.
  for (const auto& c : cases) {
    const CommandResult result = Flags(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.back() << result.err;
    EXPECT_EQ(result.out, c.out) << c.args.back();
    EXPECT_EQ(result.err, "") << c.args.back();
  }
}

TEST(ClassroomTest, ToolUsageErrors) {
  TempDir dir;
  const std::string secret = dir.Write("secret", kSecret);
  const std::string roster = dir.Write("roster", kRoster);
  // 31 bytes, one short of the 32 the tool requires.
  const std::string shortSecret = dir.Write("short", std::string(31, 's'));
  const std::string badRoster = dir.Write("bad", "alice01\n# ok\nbob smith\n");
  // A repeated id is reported with both line numbers.
  const std::string repeated = dir.Write("repeated", "alice01\nbob\nalice01\n");
  const std::string want = "want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\"";
  const struct {
    std::vector<std::string> args;
    std::string firstLine;
    bool withUsage;
  } cases[] = {
      {{"-student", "alice01"}, "-secret-file is required", true},
      {{"-secret-file", secret}, "choose one of -student, -check and -csv", true},
      {{"-secret-file", secret, "-student", "a", "-roster", roster, "-csv"},
       "choose one of -student, -check and -csv",
       true},
      {{"-secret-file", secret, "-check", "flag{x}"}, "-check needs -roster", true},
      {{"-secret-file", secret, "-csv"}, "-csv needs -roster", true},
      {{"-secret-file", secret, "-bogus"}, "flag provided but not defined: -bogus", true},
      {{"-secret-file", secret, "-student", "a b"}, "student id: " + want, false},
      {{"-secret-file", shortSecret, "-student", "a"},
       "secret file: want at least 32 bytes",
       false},
      {{"-secret-file", dir.Path("none"), "-student", "a"},
       "secret file: cannot read the file: No such file or directory",
       false},
      {{"-secret-file", secret, "-roster", dir.Path("none"), "-csv"},
       "roster: cannot read the file: No such file or directory",
       false},
      {{"-secret-file", secret, "-roster", badRoster, "-csv"},
       "roster: line 3: student id \"bob smith\": " + want,
       false},
      {{"-secret-file", secret, "-roster", repeated, "-check", "flag{x}"},
       "roster: line 3: student id alice01 repeats line 1",
       false},
  };
  // Every case exits 2 with empty stdout; only argument-shape errors also print the usage text.
  for (const auto& c : cases) {
    const CommandResult result = Flags(c.args);
    EXPECT_EQ(result.status, 2) << c.firstLine;
    EXPECT_EQ(result.out, "") << c.firstLine;
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), c.firstLine);
    EXPECT_EQ(result.err.find("Usage of ") != std::string::npos, c.withUsage) << c.firstLine;
  }
  // -h prints usage to stderr and exits 0.
  const CommandResult help = Flags({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.substr(0, 9), "Usage of ");
}

// Bad student settings end the lab before "Initializing", whatever the
// protocol, and never show the secret.
TEST(ClassroomTest, LabRejectsBadStudentSettings) {
  TempDir dir;
  const std::string secret = dir.Write("secret", kSecret);
  // One byte short of the 32 required.
  const std::string shortSecret = dir.Write("short", kSecret.substr(0, 31));
  const struct {
    std::string protocol;
    std::vector<std::string> env;
    std::string line;
  } cases[] = {
      {"authentication",
       {"PROTOLAB_FLAG_SECRET_FILE=" + secret},
       "invalid setting PROTOLAB_STUDENT_ID: must be set together with PROTOLAB_FLAG_SECRET_FILE"},
      {"reflection",
       {"PROTOLAB_STUDENT_ID=alice01"},
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: must be set together with PROTOLAB_STUDENT_ID"},
      {"sla",
       {"PROTOLAB_FLAG_SECRET_FILE=" + shortSecret, "PROTOLAB_STUDENT_ID=alice01"},
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: want at least 32 bytes"},
      {"mitm",
       {"PROTOLAB_FLAG_SECRET_FILE=" + secret, "PROTOLAB_STUDENT_ID=alice/01"},
       "invalid setting PROTOLAB_STUDENT_ID: want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\""},
      {"slke",
       {"PROTOLAB_FLAG_SECRET_FILE=" + secret, "PROTOLAB_STUDENT_ID=alice01",
        "PROTOLAB_SLKE_FLAG=flag{slke_my_own_0}"},
       "invalid setting PROTOLAB_SLKE_FLAG: cannot be set together with PROTOLAB_FLAG_SECRET_FILE "
       "and PROTOLAB_STUDENT_ID"},
  };
  // Each case uses a fresh free server port and must fail on its settings before anything else is
  // logged.
  for (const auto& c : cases) {
    LabProcess lab({"-protocol", c.protocol, "-server-port", std::to_string(FreePort())}, c.env);
    // Exit code 1 and exactly one stderr line: the settings error, with nothing before it.
    EXPECT_EQ(lab.WaitForExit(10s), 1) << c.line;
    EXPECT_EQ(lab.StderrLines(), std::vector<std::string>{c.line});
    EXPECT_EQ(lab.Stdout(), "");
  }
}

}  // namespace
}  // namespace protolab::testing
