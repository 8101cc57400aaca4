/*
 * Tests the per-student flag scheme and the settings that turn it on. A flag is derived from a
 * course secret, a protocol name and a student id, then checked against known answers computed
 * apart from this code. Student ids and rosters are validated, and their errors give the offending
 * line. The settings tests set environment variables, call scenario::LoadSettings with one flag
 * setting, and clear the variables in TearDown. Every rejected combination must leave the default
 * flag untouched and keep the secret file's contents out of the error message.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "classroom/course_secret.h"
#include "classroom/roster.h"
#include "classroom/student_flag.h"
#include "scenario/settings.h"
#include "support/temp_dir.h"

namespace protolab::classroom {
namespace {

using testing::TempDir;

// The expected flags were computed apart from this code, e.g.
//   printf 'protolab-flag-v1:sla:alice01' | openssl dgst -sha256 -hmac "$SECRET"
// and cut to the protocol's length.
const std::string kSecret = "correct horse battery staple, 32+ bytes of course secret";

// One expected flag for a secret, protocol and student id.
struct KnownAnswer {
  std::string secret, protocol, id, flag;
};

// Covers all four protocols for two ids. The flag's total length comes from FlagLength, so the hex
// part is that length minus the six characters of "flag{" and "}". For "sla" that is 18 - 6 = 12
// hex characters, as in "afee99e28a12".
const KnownAnswer kKnownAnswers[] = {
    {kSecret, "authentication", "alice01", "flag{46680628630870c9d51ceb0edd2}"},
    {kSecret, "sla", "alice01", "flag{afee99e28a12}"},
    {kSecret, "slke", "alice01", "flag{eaf52506043532d}"},
    {kSecret, "mitm", "alice01", "flag{18f4ab840555628c8028f}"},
    {kSecret, "authentication", "Bob.Smith-2", "flag{004ec8e045417fae82e9936a4e6}"},
    {kSecret, "sla", "Bob.Smith-2", "flag{5312c9f5c716}"},
    {kSecret, "slke", "Bob.Smith-2", "flag{74a70972f193442}"},
    {kSecret, "mitm", "Bob.Smith-2", "flag{8fecd680e46aa129d2e41}"},
    // The file's bytes as they are: a trailing newline is part of the secret.
    {kSecret + "\n", "sla", "alice01", "flag{7f14febc6323}"},
};

TEST(StudentFlagTest, KnownAnswersOfTheRightLengthAndForm) {
  for (const KnownAnswer& k : kKnownAnswers) {
    const size_t length = FlagLength(k.protocol);
    const std::string flag = StudentFlag(k.secret, k.protocol, k.id, length);
    EXPECT_EQ(flag, k.flag) << k.protocol << " " << k.id;
    // A fatal check, because the prefix, back() and hex checks below assume the expected length.
    ASSERT_EQ(flag.size(), length);
    EXPECT_EQ(flag.substr(0, 5), "flag{");
    EXPECT_EQ(flag.back(), '}');
    // Lowercase hex also fits the authentication flag's a-z, 0-9, "_".
    EXPECT_EQ(flag.find_first_not_of("0123456789abcdef", 5), length - 1) << flag;
  }
  // The lengths that the known answers above were cut to.
  EXPECT_EQ(FlagLength("authentication"), 33u);
  EXPECT_EQ(FlagLength("sla"), 18u);
  EXPECT_EQ(FlagLength("slke"), 21u);
  EXPECT_EQ(FlagLength("mitm"), 27u);
  // A protocol with no student flag gets length 0.
  EXPECT_EQ(FlagLength("reflection"), 0u);
}

// A flag must change with any of its three inputs, including only the case of one letter of the
// id.
TEST(StudentFlagTest, DifferentIdsProtocolsAndSecretsGiveDifferentFlags) {
  for (const FlagProtocol& p : FlagProtocols()) {
    const std::string mine = StudentFlag(kSecret, p.name, "alice01", p.length);
    EXPECT_NE(mine, StudentFlag(kSecret, p.name, "alice02", p.length));
    EXPECT_NE(mine, StudentFlag(kSecret, p.name, "Alice01", p.length));
    EXPECT_NE(mine, StudentFlag(kSecret + "x", p.name, "alice01", p.length));
  }
  // Same length, other protocol: the protocol is part of what is signed.
  EXPECT_NE(StudentFlag(kSecret, "sla", "alice01", 18),
            StudentFlag(kSecret, "mitm", "alice01", 18));
}

TEST(StudentFlagTest, StudentIds) {
  // Accepted ids include the 1-character and 64-character bounds and every allowed punctuation
  // mark.
  for (const std::string& id : std::vector<std::string>{"a", "A-Z.a_z-09", std::string(64, 'x')}) {
    EXPECT_EQ(CheckStudentId(id), "") << id;
  }
  // Rejected ids: empty, 65 characters, whitespace, separators, a trailing newline, non-ASCII
  // bytes and a leading "#". Each gets the same message.
  for (const std::string& id : std::vector<std::string>{"", std::string(65, 'x'), "a b", "a:b",
                                                        "a/b", "a\n", "\xc3\xa9", "a,b", "#a"}) {
    EXPECT_EQ(CheckStudentId(id), "want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\"") << id;
  }
}

// Comparison is exact on bytes: a trailing newline makes a flag differ, and two empty strings are
// equal.
TEST(StudentFlagTest, FlagsEqual) {
  EXPECT_TRUE(FlagsEqual("flag{abc}", "flag{abc}"));
  EXPECT_TRUE(FlagsEqual("", ""));
  EXPECT_FALSE(FlagsEqual("flag{abc}", "flag{abd}"));
  EXPECT_FALSE(FlagsEqual("flag{abc}", "flag{abc}\n"));
  EXPECT_FALSE(FlagsEqual("flag{abc}", ""));
}

// Surrounding spaces, tabs and a trailing CR are trimmed. After trimming, lines that are blank or
// start with "#" are skipped, including the tab-indented comment.
TEST(RosterTest, SkipsBlanksAndCommentsAndTrims) {
  const Result<std::vector<std::string>> ids =
      ParseRoster("# class of 2031\n\nalice01\n  Bob.Smith-2 \r\n\t# late\ncarol_3");
  ASSERT_TRUE(ids.ok()) << ids.error().Message();
  EXPECT_EQ(ids.value(), (std::vector<std::string>{"alice01", "Bob.Smith-2", "carol_3"}));
  // An empty roster is an empty list, not an error.
  EXPECT_TRUE(ParseRoster("").value().empty());
}

// Line numbers are 1-based and count blank and comment lines. Bytes outside printable ASCII are
// shown escaped, as \xff. A "#" after an id is part of the id, not a comment. A repeated id names
// the line where it first appeared.
TEST(RosterTest, BadRostersNameTheLine) {
  const std::string want = ": want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\"";
  const struct {
    std::string text, message;
  } cases[] = {
      {"alice\nbob smith\n", "line 2: student id \"bob smith\"" + want},
      {"# c\n\nalice:1", "line 3: student id \"alice:1\"" + want},
      {std::string(65, 'a'), "line 1: student id \"" + std::string(65, 'a') + "\"" + want},
      {"alice\n\xff\n", "line 2: student id \"\\xff\"" + want},
      {"alice # note\n", "line 1: student id \"alice # note\"" + want},
      {"alice\nbob\n\nalice\n", "line 4: student id alice repeats line 1"},
  };
  for (const auto& c : cases) {
    const Result<std::vector<std::string>> ids = ParseRoster(c.text);
    ASSERT_FALSE(ids.ok()) << c.text;
    EXPECT_EQ(ids.error().Message(), c.message);
  }
}

// The lab's settings: the student settings are read with every protocol's
// own, before anything runs.
class StudentSettingsTest : public ::testing::Test {
 protected:
  // Clears all three variables, so one test's settings never reach the next. The loop below also
  // calls it to reset between cases.
  void TearDown() override {
    for (const char* name : {kSecretFileSetting, kStudentIdSetting, "PROTOLAB_TEST_FLAG"}) {
      ::unsetenv(name);
    }
  }
  // Registers a single flag setting for protocol "sla" that writes into flag. A falsy Error means
  // the load succeeded.
  Error Load() {
    return scenario::LoadSettings({scenario::FlagSetting(
        "PROTOLAB_TEST_FLAG", &flag, scenario::Setting::Form::kFlagText, "sla")});
  }
  TempDir dir;
  // The default that must survive whenever the student settings are absent or rejected.
  std::string flag = "flag{sla_defaults}";
};

// With both variables set, the flag matches the known answer for "sla" and "alice01" in the table
// above.
TEST_F(StudentSettingsTest, BothSetGiveTheStudentsFlag) {
  ::setenv(kSecretFileSetting, dir.Write("secret", kSecret).c_str(), 1);
  ::setenv(kStudentIdSetting, "alice01", 1);
  ASSERT_FALSE(Load());
  EXPECT_EQ(flag, "flag{afee99e28a12}");
}

// Variables that are unset and variables set to empty strings are both treated as absent.
TEST_F(StudentSettingsTest, NeitherSetOrBothEmptyKeepTheFlag) {
  ASSERT_FALSE(Load());
  EXPECT_EQ(flag, "flag{sla_defaults}");
  ::setenv(kSecretFileSetting, "", 1);
  ::setenv(kStudentIdSetting, "", 1);
  ASSERT_FALSE(Load());
  EXPECT_EQ(flag, "flag{sla_defaults}");
}

TEST_F(StudentSettingsTest, BadSettingsAreRejectedWithoutNamingTheSecret) {
  const std::string marker = "SECRET-MARKER";
  // The marker is 13 bytes, so this secret is 53 bytes, within the accepted range.
  const std::string secret = dir.Write("secret", marker + std::string(40, 's'));
  // 13 + (31 - 13) = 31 bytes, one under the 32-byte minimum.
  const std::string shortSecret = dir.Write("short", marker + std::string(31 - marker.size(), 's'));
  // 70013 bytes, over the 65536-byte maximum.
  const std::string hugeSecret = dir.Write("huge", marker + std::string(70000, 's'));
  const struct {
    const char* name;
    std::string secretFile, studentId, flagSetting, message;
  } cases[] = {
      {"OnlySecret", secret, "", "",
       "invalid setting PROTOLAB_STUDENT_ID: must be set together with PROTOLAB_FLAG_SECRET_FILE"},
      {"OnlyStudent", "", "alice01", "",
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: must be set together with PROTOLAB_STUDENT_ID"},
      {"BadStudent", secret, "alice 01", "",
       "invalid setting PROTOLAB_STUDENT_ID: want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\""},
      {"LongStudent", secret, std::string(65, 'a'), "",
       "invalid setting PROTOLAB_STUDENT_ID: want 1 to 64 of A-Z, a-z, 0-9, \".\", \"_\", \"-\""},
      {"MissingFile", dir.Path("nope"), "alice01", "",
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: cannot read the file: No such file or "
       "directory"},
      {"Directory", dir.Path(), "alice01", "",
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: cannot read the file: Is a directory"},
      {"ShortSecret", shortSecret, "alice01", "",
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: want at least 32 bytes"},
      {"HugeSecret", hugeSecret, "alice01", "",
       "invalid setting PROTOLAB_FLAG_SECRET_FILE: want at most 65536 bytes"},
      {"FlagSettingToo", secret, "alice01", "flag{sla_another1}",
       "invalid setting PROTOLAB_TEST_FLAG: cannot be set together with PROTOLAB_FLAG_SECRET_FILE "
       "and PROTOLAB_STUDENT_ID"},
  };
  // Each case sets all three variables, using empty strings for the ones it leaves out, which the
  // test above shows count as unset.
  for (const auto& c : cases) {
    TearDown();
    ::setenv(kSecretFileSetting, c.secretFile.c_str(), 1);
    ::setenv(kStudentIdSetting, c.studentId.c_str(), 1);
    ::setenv("PROTOLAB_TEST_FLAG", c.flagSetting.c_str(), 1);
    const Error err = Load();
    EXPECT_EQ(err.Message(), c.message) << c.name;
    // No message may contain any of the secret file's bytes.
    EXPECT_EQ(err.Message().find(marker), std::string::npos) << c.name;
    // A failed load must not have changed the flag.
    EXPECT_EQ(flag, "flag{sla_defaults}") << c.name;
  }
}

}  // namespace
}  // namespace protolab::classroom
