// The interception engine: stands on the port the parties dial, opens a
// connection to the relay server for each party (a leg), and passes lines
// both ways, one whole line at a time, bytes unchanged unless told otherwise.
//
// Each leg and direction has an ordered queue and a writer thread of its own,
// so a peer that stops reading stalls only its own queue; no socket I/O
// happens under a lock shared between legs. A held line stops the queue it is
// in until it is decided, so lines keep their order per leg and direction.
//
// Rules, the web page, the terminal and tests all drive it through this one
// interface; every line and every decision is published as an Event.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "workbench/engine/event.h"
#include "workbench/engine/filter.h"

namespace protolab::workbench {

struct EngineOptions {
  std::string listenAddress = "127.0.0.1";
  int64_t listenPort = 8034;  // 0 picks a free port; see ListenPort()
  int64_t serverPort = 8035;
  size_t historyLimit = 100000;  // events kept for History(); older ones are forgotten
  bool passEnds = true;          // the end of one side of a leg closes the other side
};

// What becomes of a line that arrived, decided before it is queued.
struct Verdict {
  enum class Action { kForward, kDrop, kReplace, kRedirect, kHold };
  Action action = Action::kForward;
  std::string text;                    // kReplace, and kRedirect when non-empty
  std::optional<Endpoint> to;          // kRedirect
  std::chrono::milliseconds delay{0};  // the line waits this long in its queue
  struct Injection {
    Endpoint at;
    std::string text;
  };
  std::vector<Injection> before, after;  // written around the line
  std::string rule;                      // recorded in the line's event
};

struct LegInfo {
  int64_t id = 0;
  std::string party;  // "" until a handshake is forwarded toward the server
  std::string peerAddress;
  bool partyOpen = true;
  bool serverOpen = true;
};

class Engine {
 public:
  // Called on the reader's thread for each line that arrived (not injected or
  // replayed ones); its answer is applied before the line is queued. Without
  // one, lines are forwarded unless the hold filter matches.
  using Decider = std::function<Verdict(const Event& line)>;
  // Called for each event in sequence order, never under a lock that a socket
  // writer waits on; must not block for long.
  using Subscriber = std::function<void(const Event&)>;
  // The same, given the published event itself to keep (it never changes).
  using SharedSubscriber = std::function<void(const std::shared_ptr<const Event>&)>;

  explicit Engine(EngineOptions options);
  ~Engine();  // Stop()s
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  Error Start();  // listens; "listen on ADDRESS:PORT: ..." on failure
  void Stop();    // closes every leg and stops listening
  int64_t ListenPort() const;

  void SetDecider(Decider decider);
  int Subscribe(Subscriber subscriber);
  int SubscribeShared(SharedSubscriber subscriber);
  // Called once the events that came in together have been delivered: after
  // the last line of what a reader received at once, and after each event
  // published on its own. A subscriber that buffers output writes it here;
  // calls run outside the publication's lock and may overlap, and must not
  // publish or unsubscribe. Unsubscribe ends it too.
  int SubscribeQuiet(std::function<void()> quiet);
  void Unsubscribe(int token);

  // Publishes an event from outside the line path (lab lines, run changes):
  // seq and time are filled in. Returns the seq.
  int64_t Record(Event event);

  // Decisions on a held line, by its seq. An error when no such line is held.
  Error Forward(int64_t seq);
  Error Drop(int64_t seq);
  Error Replace(int64_t seq, std::string text);
  Error Redirect(int64_t seq, Endpoint to, std::optional<std::string> text = std::nullopt);

  // New lines: injected as the party toward the server, or as the server
  // toward the party; a replay copies event `seq` (optionally changed). A
  // missing delimiter is added. Errors for an unknown or closed leg.
  Error Inject(Endpoint at, std::string text);
  Error Replay(int64_t seq, Endpoint at, std::optional<std::string> text = std::nullopt);

  // Holding: lines that arrive and match the filter are held (no filter: hold
  // off). Release decides every held line that matches as forwarded, in order.
  void Hold(std::optional<Filter> filter);
  std::optional<Filter> HoldFilter() const;
  int Release(const Filter& filter);

  // Closes one side of a leg: the party's connection (kToParty) or the
  // connection to the server standing for the party (kToServer).
  Error HangUp(int64_t leg, Direction side);

  // Closes every leg (a lab restart); listening goes on.
  void CloseAllLegs();

  std::vector<LegInfo> Legs() const;
  // A leg by its name; the newest if several legs carry it.
  std::optional<int64_t> LegByParty(const std::string& party) const;

  // Events with seq > after, oldest first, at most the history limit.
  std::vector<Event> History(int64_t after = 0) const;
  std::optional<Event> EventBySeq(int64_t seq) const;
  std::vector<Event> Held() const;  // the held lines not yet decided

  // Waits until an event satisfies the predicate (also one already in the
  // history); for tests and scripts. Each event is offered once; the
  // predicate runs under the history's lock, so it must not call History().
  bool WaitFor(const std::function<bool(const Event&)>& match,
               std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace protolab::workbench
