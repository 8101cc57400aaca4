/*
 * Adapts the workbench engine to a line-at-a-time hook. While a hook runs, Decide holds hookMutex_
 * and publishes the event and the verdict under construction. Forward and Send then shape that
 * verdict instead of writing to the engine. Outside a hook, both inject straight into the engine.
 */
#include "support/line_proxy.h"

#include <thread>

namespace protolab::testing {
namespace {

// Lines the proxy itself injected or replayed are excluded, so Seen and WaitFor observe only real
// traffic.
bool Arrived(const workbench::Event& e) {
  return e.kind == workbench::EventKind::kLine && e.fate != workbench::Fate::kInjected &&
         e.fate != workbench::Fate::kReplayed;
}

Line ToLine(const workbench::Event& e) { return Line{e.party, e.direction, e.raw}; }

// Per thread, so a Forward or Send from any other thread, or from a hook of another proxy, injects
// rather than altering this verdict.
thread_local const LineProxy* deciding = nullptr;  // the proxy whose hook runs on this thread

}  // namespace

LineProxy::LineProxy(int64_t listenPort, int64_t serverPort, Hook hook, bool passEnds)
    : engine_([&] {
        workbench::EngineOptions options;
        options.listenPort = listenPort;
        options.serverPort = serverPort;
        options.passEnds = passEnds;
        return options;
      }()),
      hook_(std::move(hook)) {
  // Without a hook no decider is installed, and the engine keeps its own default handling.
  if (hook_) engine_.SetDecider([this](const workbench::Event& e) { return Decide(e); });
}

workbench::Verdict LineProxy::Decide(const workbench::Event& event) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  workbench::Verdict verdict;
  // The line is dropped unless the hook forwards it.
  verdict.action = workbench::Verdict::Action::kDrop;
  current_ = &event;
  verdict_ = &verdict;
  forwarded_ = false;
  deciding = this;
  hook_(*this, ToLine(event));
  // Cleared before returning, so later Forward or Send calls inject directly.
  deciding = nullptr;
  current_ = nullptr;
  verdict_ = nullptr;
  return verdict;
}

Error LineProxy::Forward(const Line& line) {
  // Only the unchanged current text counts as forwarding it. A rewritten line fails the comparison
  // and is sent as a new line through Send.
  if (deciding == this && current_ && line.text == current_->raw) {
    verdict_->action = workbench::Verdict::Action::kForward;
    forwarded_ = true;
    return Error();
  }
  return Send(line.party, line.direction, line.text);
}

Error LineProxy::Send(const std::string& party, Direction direction, std::string_view text) {
  std::optional<int64_t> leg = engine_.LegByParty(party);
  if (!leg) return Error::New("no connection for party " + party);
  const workbench::Endpoint at{*leg, direction};
  if (deciding == this) {
    (forwarded_ ? verdict_->after : verdict_->before).push_back({at, std::string(text)});
    return Error();
  }
  return engine_.Inject(at, std::string(text));
}

Error LineProxy::Disconnect(const std::string& party, Direction direction) {
  std::optional<int64_t> leg = engine_.LegByParty(party);
  if (!leg) return Error::New("no connection for party " + party);
  return engine_.HangUp(*leg, direction);
}

std::vector<Line> LineProxy::Seen() const {
  std::vector<Line> lines;
  for (const workbench::Event& e : engine_.History()) {
    if (Arrived(e)) lines.push_back(ToLine(e));
  }
  return lines;
}

bool LineProxy::WaitFor(const std::function<bool(const Line&)>& match,
                        std::chrono::milliseconds timeout) {
  return engine_.WaitFor([&](const workbench::Event& e) { return Arrived(e) && match(ToLine(e)); },
                         timeout);
}

}  // namespace protolab::testing
