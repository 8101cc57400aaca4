// protolab-proxy: the interception workbench. Stands on the port the lab's
// parties dial, shows and records every line, applies a rule file, and can
// run the lab itself.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "workbench/chart/chart.h"
#include "workbench/cli/options.h"
#include "workbench/engine/engine.h"
#include "workbench/record/transcript.h"
#include "workbench/rules/rule_set.h"
#include "workbench/run/lab_runner.h"
#include "workbench/view/terminal_view.h"
#include "workbench/web/web_server.h"

namespace {

using namespace protolab::workbench;

constexpr const char kName[] = "protolab-proxy";

void Say(const std::string& text) {
  // The whole message goes out in one fputs call.
  std::fputs((std::string(kName) + ": " + text + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The protolab executable that sits beside this one.
std::string LabBesideUs() {
  char path[PATH_MAX];
  // readlink does not add a terminating NUL, so the returned length is used directly. On failure
  // the bare name is returned.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "protolab";
  std::string self(path, static_cast<size_t>(n));
  // Keeps the directory along with its slash, so "/a/b/protolab-proxy" becomes "/a/b/protolab".
  // When there is no slash, npos + 1 is 0, giving plain "protolab".
  return self.substr(0, self.rfind('/') + 1) + "protolab";
}

int Main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : kName;
  const ParsedOptions parsed =
      ParseProxyOptions(program, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (parsed.outcome != ParsedOptions::Outcome::kRun) {
    std::fputs(parsed.output.c_str(), stderr);
    // Help exits with 0; any other outcome that is not a run exits with 2.
    return parsed.outcome == ParsedOptions::Outcome::kHelp ? 0 : 2;
  }
  const ProxyOptions& o = parsed.options;

  // Chart mode renders a transcript file as SVG to stdout and exits without starting the engine.
  if (!o.chart.empty()) {
    std::string svg;
    if (protolab::Error err = chart::RenderTranscriptFile(o.chart, svg)) {
      Say(err.Message());
      return 1;
    }
    std::fwrite(svg.data(), 1, svg.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }

  std::shared_ptr<rules::RuleSet> ruleSet;
  if (!o.rules.empty()) {
    auto loaded = rules::RuleSet::LoadFile(o.rules);
    if (!loaded.ok()) {
      std::fputs((loaded.error().Message() + "\n").c_str(), stderr);
      // A rule file that fails to load exits with 2, like an option error.
      return 2;
    }
    ruleSet = loaded.value();
  }
  std::unique_ptr<Transcript> transcript;
  if (!o.transcript.empty()) {
    auto opened = Transcript::Open(o.transcript);
    if (!opened.ok()) {
      Say(opened.error().Message());
      return 1;
    }
    transcript = std::move(opened).value();
  }

  // Signals are taken by this thread alone, in sigwait below; every thread
  // started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, s);
  // This must come before the engine, the web server and the runner start their threads. Otherwise
  // one of those threads could receive a stop signal instead of sigwait. SIGPIPE is ignored so
  // that writing to a closed socket returns an error.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  EngineOptions engineOptions;
  engineOptions.listenPort = o.listenPort;
  engineOptions.serverPort = o.serverPort;
  engineOptions.historyLimit = static_cast<size_t>(o.history);
  Engine engine(engineOptions);
  TerminalView view(stdout, StyleFor(STDOUT_FILENO));
  // A single subscriber writes each event to both the transcript and the view, so they share the
  // seq order.
  engine.SubscribeShared([&](const std::shared_ptr<const Event>& e) {
    if (transcript) transcript->Write(*e);
    view.Show(e);
  });
  // The view is flushed once per event or burst, outside the publication's lock.
  engine.SubscribeQuiet([&] { view.Flush(); });
  // The decider is installed before Start, so it applies from the first line.
  if (ruleSet) engine.SetDecider(ruleSet->DeciderFor(engine));
  if (protolab::Error err = engine.Start()) {
    Say(err.Message());
    return 1;
  }
  Say("listening on 127.0.0.1:" + std::to_string(engine.ListenPort()) + ", relay server on port " +
      std::to_string(o.serverPort) + "; Ctrl-C ends");

  LabRunnerOptions runnerOptions;
  runnerOptions.labPath = o.lab.empty() ? LabBesideUs() : o.lab;
  runnerOptions.serverPort = o.serverPort;
  runnerOptions.proxyPort = engine.ListenPort();
  LabRunner runner(engine, runnerOptions);
  std::unique_ptr<web::WebServer> page;
  if (o.uiPort != 0) {
    page = std::make_unique<web::WebServer>(
        engine, &runner, web::WebOptions{"127.0.0.1", o.uiPort, static_cast<size_t>(o.history)});
    if (protolab::Error err = page->Start()) {
      Say(err.Message());
      engine.Stop();
      return 1;
    }
    Say("page on " + page->Url());
  }
  if (!o.run.empty()) {
    if (protolab::Error err = runner.Start(o.run)) {
      Say(err.Message());
      runner.Stop();
      engine.Stop();
      return 1;
    }
  }

  int signal = 0;
  // Blocks until SIGINT, SIGTERM or SIGHUP arrives.
  sigwait(&stopSignals, &signal);
  // Teardown runs in order: the page first, then the lab processes, then the engine they use.
  page.reset();
  runner.Stop();  // no lab process outlives the workbench
  engine.Stop();
  std::fflush(stdout);
  // Follows the shell convention of 128 plus the signal number: SIGINT, which is 2, gives 130.
  return 128 + signal;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
