// The end-to-end tests' view of the workbench engine: a hook per line that
// forwards, drops, rewrites or sends lines by party name, as a hand-written
// interception proxy would.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workbench/engine/engine.h"

namespace protolab::testing {

using workbench::Direction;

struct Line {
  std::string party;  // the leg's name
  Direction direction;
  std::string text;  // as received, delimiter included
};

class LineProxy {
 public:
  // Decides what becomes of a line: call Forward or Send for what should go
  // on; a line that is not forwarded is dropped. Lines sent during a hook go
  // out in call order around the line. Hooks run one at a time.
  using Hook = std::function<void(LineProxy& proxy, const Line& line)>;

  LineProxy(int64_t listenPort, int64_t serverPort, Hook hook, bool passEnds);
  ~LineProxy() { engine_.Stop(); }

  Error Start() { return engine_.Start(); }
  void Stop() { engine_.Stop(); }
  workbench::Engine& engine() { return engine_; }

  Error Forward(const Line& line);
  // Writes a line on a party's leg: toward the server as if the party sent
  // it, or toward the party as if the server did.
  Error Send(const std::string& party, Direction direction, std::string_view text);
  // Hangs up one side of a party's leg: the party's connection (kToParty) or
  // the connection to the server standing for it (kToServer).
  Error Disconnect(const std::string& party, Direction direction);

  // Every line that arrived, in order.
  std::vector<Line> Seen() const;
  bool WaitFor(const std::function<bool(const Line&)>& match, std::chrono::milliseconds timeout);

 private:
  workbench::Verdict Decide(const workbench::Event& event);

  workbench::Engine engine_;
  Hook hook_;
  std::mutex hookMutex_;
  // While a hook runs (under hookMutex_): its line and the verdict it builds.
  const workbench::Event* current_ = nullptr;
  workbench::Verdict* verdict_ = nullptr;
  bool forwarded_ = false;
};

}  // namespace protolab::testing
