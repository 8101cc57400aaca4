// protolab-proxy and protolab, both real: each protocol's flaw reached by its
// rule file alone, undisturbed runs that show none, the transcript, the exit
// status of the lab, and no lab process left after Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/lab_process.h"

namespace protolab::testing {
namespace {

// kSettings passes these values into the proxy's environment, and the expectations below search
// its output for the same strings, so a change here must keep the two in step.
const std::string kAuthFlag = "flag{test_flag_for_the_lab_run_1}";
const std::string kSlaFlag = "flag{sla_test_001}";
const std::string kSlkeFlag = "flag{slke_test_00001}";
const std::string kMitmFlag = "flag{mitm_test_00000000001}";
const std::string kEveKey = "eeeeeeeeeeeeeeee0000000000000001";

// Each entry is a NAME=value pair for the proxy process's environment. The attack test separately
// checks that piped stdout carries no escape sequences.
const std::vector<std::string> kSettings = {"PROTOLAB_AUTHENTICATION_FLAG=" + kAuthFlag,
                                            "PROTOLAB_SLA_FLAG=" + kSlaFlag,
                                            "PROTOLAB_SLKE_FLAG=" + kSlkeFlag,
                                            "PROTOLAB_MITM_FLAG=" + kMitmFlag,
                                            "PROTOLAB_PARALLEL_KEY_EVE=" + kEveKey,
                                            "NO_COLOR=",
                                            "COLUMNS=1000"};

// One workbench run with free ports and a transcript of its own.
class ProxyRun {
 public:
  // Every FreePort call supplies one number. One makes the transcript name differ between runs of
  // the same protocol, and the listen, server and UI ports each take another.
  ProxyRun(const std::string& protocol, const std::string& rules = "",
           std::vector<std::string> extra = {}) {
    transcript_ =
        ::testing::TempDir() + "proxy_" + protocol + "_" + std::to_string(FreePort()) + ".jsonl";
    std::vector<std::string> args = {"-listen-port",  std::to_string(FreePort()),
                                     "--server-port", std::to_string(FreePort()),
                                     "-run",          protocol,
                                     "-lab",          PROTOLAB_BINARY,
                                     "-transcript",   transcript_,
                                     "-ui-port",      std::to_string(FreePort())};
    // With no rule file the proxy gets no -rules flag at all. That is the undisturbed run that
    // AnUndisturbedRunShowsNoFlaw relies on.
    if (!rules.empty()) args.insert(args.end(), {"-rules", rules});
    args.insert(args.end(), extra.begin(), extra.end());
    proxy_ = std::make_unique<LabProcess>(PROTOLAB_PROXY_BINARY, args, kSettings);
  }

  LabProcess& proxy() { return *proxy_; }

  // Rereads the whole JSON Lines file on each call, so it sees events written since the last call.
  // A missing file yields an empty list, and a line that is not JSON makes nlohmann::json::parse
  // throw and fail the test.
  std::vector<nlohmann::json> Transcript() const {
    std::vector<nlohmann::json> events;
    std::ifstream in(transcript_);
    for (std::string line; std::getline(in, line);) events.push_back(nlohmann::json::parse(line));
    return events;
  }

  // Returns the pid of the first "run" event that carries one, or 0 if none has been written yet;
  // Interrupt treats 0 as a failure.
  int64_t LabPid() const {
    for (const nlohmann::json& e : Transcript()) {
      if (e["kind"] == "run" && e.contains("pid")) return e["pid"].get<int64_t>();
    }
    return 0;
  }

  // Ctrl-C on the proxy: it ends, and so does the lab it ran (which is
  // recorded as stopped unless it had exited before).
  void Interrupt(bool labRuns = true) {
    // The pid must be read before the signal, because afterwards the lab is expected to be gone
    // and only this number can tell which process to probe.
    const int64_t lab = LabPid();
    ASSERT_GT(lab, 0);
    proxy_->Signal(SIGINT);
    // With SIGINT as 2 this expects status 130, the shell convention for a process ended by that
    // signal.
    ASSERT_EQ(proxy_->WaitForExit(10s), 128 + SIGINT);
    // kill with signal 0 sends nothing and only checks existence. A result of -1 with errno ESRCH
    // means no such process remains.
    EXPECT_EQ(::kill(static_cast<pid_t>(lab), 0), -1) << "lab " << lab << " still runs";
    EXPECT_EQ(errno, ESRCH);
    bool stopped = false;
    // Any "stopped" run event counts. With labRuns false the test expects none, because the lab
    // ended on its own first.
    for (const nlohmann::json& e : Transcript())
      stopped |= e["kind"] == "run" && e["state"] == "stopped";
    EXPECT_EQ(stopped, labRuns);
  }

 private:
  std::string transcript_;
  std::unique_ptr<LabProcess> proxy_;
};

struct Protocol {
  std::string name;
  std::string success;  // the undisturbed end state
  std::string flaw;     // the flag text or remark the attack brings out
};

// Makes gtest print only the protocol name when it reports a failing parameter.
void PrintTo(const Protocol& p, std::ostream* os) { *os << p.name; }

class ProxyE2eTest : public ::testing::TestWithParam<Protocol> {};

TEST_P(ProxyE2eTest, TheAttackRuleFileReachesTheFlaw) {
  const Protocol& p = GetParam();
  ProxyRun run(p.name, std::string(ATTACKS_DIR) + "/" + p.name + ".json");
  ASSERT_TRUE(run.proxy().WaitForStdout(p.flaw, 30s)) << run.proxy().Stdout();
  bool marked = false;
  // Only the last lab event that contains the flaw text decides, because each later match
  // overwrites marked.
  for (const nlohmann::json& e : run.Transcript()) {
    if (e["kind"] == "lab" && e["text"].get<std::string>().find(p.flaw) != std::string::npos) {
      marked = e["outcome"].get<bool>() || e["flag"].get<bool>();
    }
  }
  EXPECT_TRUE(marked);
  // "\x1b[" is the start of an ANSI control sequence.
  EXPECT_EQ(run.proxy().Stdout().find("\x1b["), std::string::npos);  // piped: no colours
  run.Interrupt();
}

TEST_P(ProxyE2eTest, AnUndisturbedRunShowsNoFlaw) {
  const Protocol& p = GetParam();
  ProxyRun run(p.name);
  ASSERT_TRUE(run.proxy().WaitForStdout(p.success, 30s)) << run.proxy().Stdout();
  // No "flag{" text may appear anywhere on stdout, whatever the protocol's own flag is.
  EXPECT_EQ(run.proxy().Stdout().find("flag{"), std::string::npos);
  EXPECT_EQ(run.proxy().Stdout().find("How is that possible?"), std::string::npos);
  int lines = 0;
  for (const nlohmann::json& e : run.Transcript()) {
    if (e["kind"] == "lab") {
      EXPECT_FALSE(e["flag"].get<bool>()) << e.dump();
    }
    // Every relayed line must be forwarded untouched. The count then proves that traffic really
    // went through the proxy and the loop was not vacuous.
    if (e["kind"] == "line") {
      EXPECT_EQ(e["fate"], "forwarded");
      ++lines;
    }
  }
  EXPECT_GT(lines, 0);
  run.Interrupt();
}

// Instances are named by protocol, for example ProxyE2eTest.TheAttackRuleFileReachesTheFlaw/mitm.
// For parallel, the flaw text is built from kEveKey.
INSTANTIATE_TEST_SUITE_P(
    Protocols, ProxyE2eTest,
    ::testing::Values(
        Protocol{"authentication", "Bob is successfully authenticated to Alice", kAuthFlag},
        Protocol{"reflection", "Alice and Bob are authenticated!", "How is that possible?"},
        Protocol{"parallel", "Received Bob's key: ", "This is not Bob's key: " + kEveKey},
        Protocol{"sla", "Alice and Bob are now authenticated!", kSlaFlag},
        Protocol{"slke", "Alice and Bob are now authenticated!", kSlkeFlag},
        Protocol{"mitm", "Alice and Bob can now exchange encrypted messages.", kMitmFlag}),
    [](const ::testing::TestParamInfo<Protocol>& info) { return info.param.name; });

TEST(ProxyE2eTest, TheTranscriptKeepsTheLabsLinesAndExitStatus) {
  // A message to a party that does not exist ends the lab with status 1.
  const std::string rules = ::testing::TempDir() + "to_nobody.json";
  // The single rule sends message id 1 to receiver Zed, a party that never registers.
  std::ofstream(rules) << R"({"rules": [{"match": {"id": 1}, "set": {"receiver": "Zed"}}]})";
  ProxyRun run("authentication", rules);
  ASSERT_TRUE(run.proxy().WaitForStdout("exited", 30s)) << run.proxy().Stdout() << "\nSTDERR:\n"
                                                        << run.proxy().Stderr();
  const std::vector<nlohmann::json> events = run.Transcript();
  bool edited = false, fatal = false, exited = false;
  for (const nlohmann::json& e : events) {
    // The last edited line decides, and it must carry the rewritten receiver in compact JSON form.
    if (e["kind"] == "line" && e["fate"] == "edited") {
      edited = e["text"].get<std::string>().find("\"receiver\":\"Zed\"") != std::string::npos;
    }
    // The relay closes the connection before its fatal line, so a party
    // that sees the end may print its own fatal line first: either ends it.
    if (e["kind"] == "lab") {
      const std::string text = e["text"].get<std::string>();
      fatal |= (e["source"] == "server" && text.find("handle connection:") != std::string::npos) ||
               (e["source"] == "client" && text.find("read message: EOF") != std::string::npos);
    }
    // The lab must have exited with status exactly 1; any other status leaves exited false.
    if (e["kind"] == "run" && e["state"] == "exited") exited = e["status"] == 1;
  }
  EXPECT_TRUE(edited);
  EXPECT_TRUE(fatal);
  EXPECT_TRUE(exited);
  // The lab has already exited, so no "stopped" event is expected.
  run.Interrupt(/*labRuns=*/false);
}

TEST(ProxyE2eTest, ABadRuleFileEndsTheProxyBeforeItListens) {
  const std::string rules = ::testing::TempDir() + "bad_rules.json";
  std::ofstream(rules) << "{\"rules\": [\n  {\"match\": {\"id\": 1, \"colour\": \"red\"}}\n]}\n";
  const int port = FreePort();
  LabProcess proxy(PROTOLAB_PROXY_BINARY,
                   {"-listen-port", std::to_string(port), "-rules", rules, "-run", "authentication",
                    "-lab", PROTOLAB_BINARY},
                   {});
  // Status 2 is the refusal of the rule file. Empty stdout shows nothing ran or printed before it.
  EXPECT_EQ(proxy.WaitForExit(10s), 2);
  EXPECT_EQ(proxy.Stderr(), rules + ":2:23: unknown field \"colour\" in a match\n");
  EXPECT_EQ(proxy.Stdout(), "");
}

TEST(ProxyE2eTest, HelpPrintsTheUsage) {
  // The usage text goes to stderr, and asking for it exits with 0.
  LabProcess proxy(PROTOLAB_PROXY_BINARY, {"--h"}, {});
  EXPECT_EQ(proxy.WaitForExit(10s), 0);
  EXPECT_NE(proxy.Stderr().find("  -listen-port int\n"), std::string::npos) << proxy.Stderr();
  EXPECT_NE(proxy.Stderr().find("(default 8034)"), std::string::npos);
}

}  // namespace
}  // namespace protolab::testing
