/*
 * Runs the interception engine: an accept thread takes each party connection, dials the server for
 * it, and builds a Leg with two streams, two LineQueues and two reader threads. Each reader turns
 * every received line into a shared Event, gets a Verdict from the decider or hold filter, and
 * Apply publishes it to the EventLog and queues its bytes under the event's seq, batching writes
 * through an Outbox until the burst ends. Held lines stay in their queue until Decide publishes a
 * decision event and unholds or removes them. Shared state is split by lock: the leg list under
 * legsMutex, decider and hold filter under controlMutex, each leg's flags under its own mutex.
 */
#include "workbench/engine/engine.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "network/message.h"
#include "network/socket.h"
#include "workbench/engine/event_log.h"
#include "workbench/engine/line_queue.h"
#include "workbench/engine/line_stream.h"

namespace protolab::workbench {
namespace {

using Clock = std::chrono::steady_clock;

std::string WithDelimiter(std::string text) {
  // Adds the delimiter only when it is missing, so "" becomes a lone delimiter and text already
  // ending in one is not doubled.
  if (text.empty() || text.back() != network::MsgDelim) text += network::MsgDelim;
  return text;
}

// Made on the heap, where it stays: the history and every subscriber get
// this very object.
std::shared_ptr<Event> LineEvent(int64_t leg, Direction direction, std::string raw) {
  auto event = std::make_shared<Event>();
  event->kind = EventKind::kLine;
  event->leg = leg;
  event->direction = direction;
  event->raw = std::move(raw);
  // A line that does not parse is still carried: raw is kept, record stays empty and parseError
  // says why.
  Result<network::Message> record = network::ParseMessage(event->raw);
  if (record.ok()) {
    event->record = std::move(record).value();
  } else {
    event->parseError = record.error().Message();
  }
  return event;
}

// Names the side a direction writes to, for error messages: kToServer writes to the server side.
std::string SideName(Direction side) { return side == Direction::kToServer ? "server" : "party"; }

// One accepted party connection and the connection to the server that stands
// for it. Streams come first so that the queues writing to them die before.
struct Leg {
  int64_t id = 0;
  std::string peer;
  std::unique_ptr<LineStream> party;   // the party's connection to us
  std::unique_ptr<LineStream> server;  // our connection to the relay
  // toServer writes into the server stream and toParty into the party stream; both are set only
  // after the dial succeeds, so every leg in the engine's list has them.
  std::unique_ptr<LineQueue> toServer, toParty;
  // Both readers are joined by CloseLeg; each holds a shared_ptr to the leg, which keeps it alive
  // while it runs.
  std::thread readParty, readServer;

  mutable std::mutex mutex;  // guards what follows
  std::string name;
  bool partyOpen = true, serverOpen = true;
  bool hungUp = false;   // a side was closed on purpose: ends are not passed on
  bool closing = false;  // the engine is closing the leg: no end events

  // Whether lines can still be written toward that side.
  bool Writable(Direction direction) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The flag is read under the leg's mutex, and the queue is asked only after that lock is
      // released.
      if (!(direction == Direction::kToServer ? serverOpen : partyOpen)) return false;
    }
    // Both must hold: the side was not marked closed, and the queue itself still reports itself
    // alive.
    return Queue(direction).Alive();
  }
  LineQueue& Queue(Direction direction) {
    // Dereferences without a check; it relies on the queues having been made.
    return direction == Direction::kToServer ? *toServer : *toParty;
  }
  std::string Name() const {
    std::lock_guard<std::mutex> lock(mutex);
    return name;
  }
};

// The queues that got lines from one thread, written by that thread once
// the lines that came in together are all queued (see LineQueue::WriteNow):
// a burst goes out in one write per queue, and a line in flight without a
// hand-over to the queue's writer thread.
class Outbox {
 public:
  // An Outbox made for one call (Inject, Replay, Decide) writes its queues when that call returns.
  ~Outbox() { WriteNow(); }

  void Add(const std::shared_ptr<Leg>& leg, Direction direction, size_t bytes) {
    // Each leg and direction is listed once, however many lines it gets, so WriteNow writes each
    // queue once per burst.
    if (std::find(queues_.begin(), queues_.end(), std::make_pair(leg, direction)) ==
        queues_.end()) {
      queues_.emplace_back(leg, direction);
    }
    // Bytes are counted for every line, even when the queue is already listed.
    bytes_ += bytes;
  }
  // kFullBytes is 65536: after 60000 bytes, a 6000-byte line makes 66000, and ReadLoop writes out
  // mid-burst.
  bool Full() const { return bytes_ >= kFullBytes; }

  void WriteNow() {
    for (const auto& [leg, direction] : queues_) leg->Queue(direction).WriteNow();
    queues_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr size_t kFullBytes = 1 << 16;  // bounds what waits for the end of a burst
  std::vector<std::pair<std::shared_ptr<Leg>, Direction>> queues_;
  size_t bytes_ = 0;
};

}  // namespace

struct Engine::Impl {
  // options is declared before log, so it is already set when log reads historyLimit.
  explicit Impl(EngineOptions o) : options(std::move(o)), log(options.historyLimit) {}

  std::shared_ptr<Leg> FindLeg(int64_t id) const {
    std::lock_guard<std::mutex> lock(legsMutex);
    for (const auto& leg : legs) {
      if (leg->id == id) return leg;
    }
    // Also null for a leg that CloseAllLegs has already swapped out of the list.
    return nullptr;
  }

  std::vector<std::shared_ptr<Leg>> AllLegs() const {
    std::lock_guard<std::mutex> lock(legsMutex);
    // Returns a copy so callers walk the legs without legsMutex held.
    return legs;
  }

  void PublishLeg(const Leg& leg, const std::string& state, const std::string& detail = "") {
    Event event;
    event.kind = EventKind::kLeg;
    event.leg = leg.id;
    event.party = leg.Name();
    event.legState = state;
    event.detail = detail;
    log.Publish(std::move(event));
  }

  // A handshake that is passed on toward the server names its leg.
  void MaybeName(Leg& leg, const std::string& text) {
    // A cheap check first; the name is checked again under the lock below, so two threads cannot
    // both name the leg and publish "named" twice.
    if (!leg.Name().empty()) return;
    Result<network::Message> record = network::ParseMessage(text);
    // Only a handshake with a non-empty Sender names the leg, and only the first one to get here.
    if (!record.ok() || record.value().Type != network::kHandshake) return;
    if (record.value().Sender.empty()) return;
    {
      std::lock_guard<std::mutex> lock(leg.mutex);
      if (!leg.name.empty()) return;
      leg.name = record.value().Sender;
    }
    PublishLeg(leg, "named");
  }

  // Publishes `event` and queues `text` at `at` under its seq, to be written
  // through `outbox`; an error (and nothing published) when `at` cannot be
  // written. Once published, `event` is never changed again.
  Error Write(Endpoint at, const std::shared_ptr<Event>& event, std::string text, bool held,
              std::chrono::milliseconds delay, Outbox& outbox) {
    std::shared_ptr<Leg> leg = FindLeg(at.leg);
    if (!leg) return Error::New("no leg " + std::to_string(at.leg));
    LineQueue& queue = leg->Queue(at.direction);
    // Checked before anything is published, so a closed side yields only the returned error.
    if (!leg->Writable(at.direction)) {
      return Error::New("leg " + std::to_string(at.leg) + ": the " + SideName(at.direction) +
                        " side is closed");
    }
    // A held line does not name its leg yet; Decide does that when the line is finally passed on
    // toward the server.
    if (!held && at.direction == Direction::kToServer) MaybeName(*leg, text);
    // A line redirected to another leg keeps its own leg's party name; only a line written on its
    // own leg takes the target's name here.
    if (event->leg == at.leg) event->party = leg->Name();
    // The queue is listed before the line is queued, so the outbox writes it when the burst ends.
    outbox.Add(leg, at.direction, text.size());
    QueuedLine item;
    item.text = std::move(text);
    item.held = held;
    item.notBefore = Clock::now() + delay;
    // The copy lets Held() list the line with its seq while it waits.
    if (held) item.line = std::make_unique<Event>(*event);  // only a held line is looked at again
    // The line is queued from inside the publication, once its seq is known, so the queued item
    // and its event carry the same seq.
    log.Publish(event, [&](int64_t seq) {
      item.seq = seq;
      if (item.line) item.line->seq = seq;
      queue.Queue(std::move(item));
    });
    return Error();
  }

  // Publishes an event for a line that could not go where it was meant to.
  void PublishFailed(const std::shared_ptr<Event>& event, Fate fate, const Error& error) {
    event->fate = fate;
    event->error = error.Message();
    log.Publish(event);
  }

  void WriteInjection(const Verdict::Injection& injection, const std::string& rule,
                      Outbox& outbox) {
    const std::string text = WithDelimiter(injection.text);
    std::shared_ptr<Event> event = LineEvent(injection.at.leg, injection.at.direction, text);
    if (std::shared_ptr<Leg> target = FindLeg(injection.at.leg)) event->party = target->Name();
    event->fate = Fate::kInjected;
    event->to = injection.at;
    event->rule = rule;
    if (Error err = Write(injection.at, event, text, false, std::chrono::milliseconds(0), outbox)) {
      // A failed injection is still published, with its fate kInjected and the error.
      PublishFailed(event, Fate::kInjected, err);
    }
  }

  void Apply(Leg& leg, const std::shared_ptr<Event>& event, const Verdict& verdict,
             Outbox& outbox) {
    Event& line = *event;
    // The rule is recorded on the line before any injection is written, so it is set when the line
    // is published.
    line.rule = verdict.rule;
    // Injections are queued ahead of the line, so on a shared queue they go out before it.
    for (const Verdict::Injection& injection : verdict.before) {
      WriteInjection(injection, verdict.rule, outbox);
    }
    const Endpoint self{leg.id, line.direction};
    Endpoint at = self;
    // Unless the verdict gives new text, the bytes received are passed on unchanged.
    std::string text = line.raw;
    bool held = false;
    switch (verdict.action) {
      case Verdict::Action::kForward:
        line.fate = Fate::kForwarded;
        break;
      case Verdict::Action::kDrop:
        line.fate = Fate::kDropped;
        break;
      case Verdict::Action::kReplace:
        line.fate = Fate::kEdited;
        // The new text gets a delimiter, so "X" goes out as "X" followed by one delimiter.
        text = WithDelimiter(verdict.text);
        line.text = text;
        break;
      case Verdict::Action::kRedirect:
        line.fate = Fate::kRedirected;
        // Without a destination, at stays the line's own endpoint, but the case below publishes
        // the line as dropped and writes nothing.
        if (verdict.to) at = *verdict.to;
        line.to = at;
        // An empty text on redirect keeps the raw bytes.
        if (!verdict.text.empty()) {
          text = WithDelimiter(verdict.text);
          line.text = text;
        }
        break;
      case Verdict::Action::kHold:
        line.fate = Fate::kHeld;
        held = true;
        break;
    }
    if (line.fate == Fate::kDropped) {
      // A dropped line is published as it is and never queued.
      log.Publish(event);
    } else if (verdict.action == Verdict::Action::kRedirect && !verdict.to) {
      PublishFailed(event, Fate::kDropped, Error::New("redirect: no destination"));
    } else if (Error err = Write(at, event, std::move(text), held, verdict.delay, outbox)) {
      PublishFailed(event, Fate::kDropped, err);
    }
    for (const Verdict::Injection& injection : verdict.after) {
      WriteInjection(injection, verdict.rule, outbox);
    }
  }

  void ReadLoop(const std::shared_ptr<Leg>& leg, Direction direction) {
    // The reader for kToServer reads from the party, since that is where lines toward the server
    // come from.
    LineStream& from = direction == Direction::kToServer ? *leg->party : *leg->server;
    Error ended;
    // The lines already received are one burst: subscribers that buffer
    // output write it once the last of them is published.
    bool inBurst = false;
    Outbox outbox;
    for (;;) {
      if (!inBurst) {
        // Every BeginBurst is paired with an EndBurst, here below or after the loop.
        log.BeginBurst();
        inBurst = true;
      }
      Result<std::string> text = from.ReadLine();
      if (!text.ok()) {
        ended = text.error();
        break;
      }
      std::shared_ptr<Event> line = LineEvent(leg->id, direction, std::move(text).value());
      line->party = leg->Name();
      std::shared_ptr<const Decider> decide;
      std::shared_ptr<const Filter> hold;
      {
        // Only the shared_ptrs are copied under the lock; the decider runs outside it, so
        // SetDecider or Hold can replace them while a line is being decided.
        std::lock_guard<std::mutex> lock(controlMutex);
        decide = decider;
        hold = holdFilter;
      }
      // With no decider the default Verdict forwards the line.
      Verdict verdict = decide ? (*decide)(*line) : Verdict{};
      // The hold filter applies only to a forward verdict; a rule's drop, replace or redirect wins
      // over it.
      if (verdict.action == Verdict::Action::kForward && hold && hold->Matches(*line)) {
        verdict.action = Verdict::Action::kHold;
      }
      Apply(*leg, line, verdict, outbox);
      if (outbox.Full()) outbox.WriteNow();
      // The burst ends when no whole line is already buffered; the outbox is written before
      // EndBurst so lines go out before subscribers flush.
      if (!from.HasLine()) {  // the next read may wait: the burst ends here
        outbox.WriteNow();    // lines first, then the subscribers' output
        log.EndBurst();
        inBurst = false;
      }
    }
    outbox.WriteNow();
    if (inBurst) log.EndBurst();
    bool quiet;
    {
      std::lock_guard<std::mutex> lock(leg->mutex);
      (direction == Direction::kToServer ? leg->partyOpen : leg->serverOpen) = false;
      quiet = leg->hungUp || leg->closing;
    }
    // A hung-up or closing leg ends with no leg event and no end passed on.
    if (quiet) return;
    // A plain "EOF" gives an empty detail; any other error becomes the detail.
    const std::string why = ended.Message() == "EOF" ? "" : ended.Message();
    PublishLeg(*leg, direction == Direction::kToServer ? "party-closed" : "server-closed", why);
    if (options.passEnds) {
      QueuedLine end;
      end.end = true;
      // The end goes into this direction's queue, toward the other side, so a party that closes
      // closes the server connection too.
      leg->Queue(direction).Push(std::move(end));
    }
  }

  void AcceptLoop() {
    for (;;) {
      Result<int> fd = listener.Accept();
      // Stop shuts the listener down to end Accept; a connection accepted after stopping is set is
      // closed at once.
      if (!fd.ok() || stopping) {
        if (fd.ok()) ::close(fd.value());
        return;
      }
      auto leg = std::make_shared<Leg>();
      leg->party = std::make_unique<LineStream>(fd.value());
      leg->peer = leg->party->PeerAddress();
      {
        std::lock_guard<std::mutex> lock(legsMutex);
        // Ids start at 1 and are taken before the dial, so a failed dial uses up an id.
        leg->id = nextLegId++;
      }
      PublishLeg(*leg, "open", leg->peer);
      Result<int> upstream = network::DialLocal(options.serverPort);
      if (!upstream.ok()) {
        // The party sees its connection end, as with a dead relay.
        PublishLeg(*leg, "server-closed", "dial server: " + upstream.error().Message());
        leg->party->Close();
        continue;
      }
      leg->server = std::make_unique<LineStream>(upstream.value());
      leg->toServer = std::make_unique<LineQueue>(*leg->server);
      leg->toParty = std::make_unique<LineQueue>(*leg->party);
      // The lock is held to the end of the iteration, and stopping is checked again under it
      // because Stop may have begun during the dial.
      std::lock_guard<std::mutex> lock(legsMutex);
      if (stopping) {
        // No reader threads exist yet, so CloseLeg closes the streams and queues and skips the
        // joins.
        CloseLeg(*leg);
        return;
      }
      legs.push_back(leg);
      leg->readParty = std::thread([this, leg] { ReadLoop(leg, Direction::kToServer); });
      leg->readServer = std::thread([this, leg] { ReadLoop(leg, Direction::kToParty); });
    }
  }

  static void CloseLeg(Leg& leg) {
    {
      std::lock_guard<std::mutex> lock(leg.mutex);
      // closing is set first, so readers that end because of the closes below publish nothing.
      leg.closing = true;
    }
    // Streams are closed and queues shut down before the joins, which wakes the readers blocked on
    // them.
    leg.party->Close();
    if (leg.server) leg.server->Close();
    if (leg.toServer) leg.toServer->Shutdown();
    if (leg.toParty) leg.toParty->Shutdown();
    if (leg.readParty.joinable()) leg.readParty.join();
    if (leg.readServer.joinable()) leg.readServer.join();
  }

  void CloseAllLegs() {
    std::vector<std::shared_ptr<Leg>> closing;
    {
      std::lock_guard<std::mutex> lock(legsMutex);
      // The list is emptied under the lock and the legs are closed outside it, since joining
      // readers can take time.
      closing.swap(legs);
    }
    for (const auto& leg : closing) CloseLeg(*leg);
  }

  // Finds the queue that holds line `seq`.
  std::optional<std::pair<std::shared_ptr<Leg>, Direction>> FindHeld(int64_t seq) const {
    // Scans both queues of every leg in the list; a held line of a closed leg is no longer found.
    for (const auto& leg : AllLegs()) {
      for (Direction direction : {Direction::kToServer, Direction::kToParty}) {
        for (const Event& held : leg->Queue(direction).Held()) {
          if (held.seq == seq) return std::make_pair(leg, direction);
        }
      }
    }
    return std::nullopt;
  }

  Error Decide(int64_t seq, Fate fate, std::optional<std::string> text,
               std::optional<Endpoint> to) {
    auto found = FindHeld(seq);
    if (!found) return Error::New("no held line " + std::to_string(seq));
    auto [leg, direction] = *found;
    // A replacement text gets a delimiter before being recorded or written.
    if (text) text = WithDelimiter(*text);
    Event decision;
    decision.kind = EventKind::kDecision;
    decision.leg = leg->id;
    decision.direction = direction;
    decision.from = seq;
    decision.fate = fate;
    decision.text = text;
    decision.to = to;
    if (fate == Fate::kRedirected) {
      // to is always set here, since only Redirect passes kRedirected.
      std::shared_ptr<Leg> target = FindLeg(to->leg);
      if (!target) return Error::New("no leg " + std::to_string(to->leg));
      // The target is checked before TakeHeld, so a bad target leaves the line held.
      if (!target->Writable(to->direction)) {
        return Error::New("leg " + std::to_string(to->leg) + ": the " + SideName(to->direction) +
                          " side is closed");
      }
      // The line leaves its own queue and is written as a new item at the target, under the
      // decision event's seq.
      std::optional<QueuedLine> item = leg->Queue(direction).TakeHeld(seq);
      if (!item) return Error::New("no held line " + std::to_string(seq));
      decision.party = leg->Name();
      // The new text if given, else the bytes the held line carried.
      std::string bytes = text ? *text : item->text;
      Outbox outbox;
      if (Error err = Write(*to, std::make_shared<Event>(std::move(decision)), std::move(bytes),
                            false, std::chrono::milliseconds(0), outbox)) {
        return err;
      }
      return Error();
    }
    if (fate != Fate::kDropped && direction == Direction::kToServer) {
      // The name comes from the new text, or from the original line in the history; once the
      // history has forgotten it, "" names nothing.
      std::optional<Event> line = log.BySeq(seq);
      MaybeName(*leg, text ? *text : (line ? line->raw : ""));
    }
    decision.party = leg->Name();
    // The line goes on inside the decision's publication, so whatever it
    // causes (the server's delivery of it) comes after the decision.
    LineQueue& queue = leg->Queue(direction);
    // The decision is published only when the callback reports the line was still held; a zero
    // return means it was not.
    const bool decided = log.PublishIf(std::move(decision), [&] {
      // Drop removes the line; every other fate releases it in place, with the new text if there
      // is one.
      return fate == Fate::kDropped ? queue.TakeHeld(seq).has_value() : queue.Unhold(seq, text);
    }) != 0;
    // Another caller may have decided the same line between FindHeld and here.
    if (!decided) return Error::New("no held line " + std::to_string(seq));
    return Error();
  }

  EngineOptions options;
  EventLog log;
  network::Listener listener;
  bool listening = false;
  int64_t port = 0;
  std::thread acceptThread;
  // Atomic because the accept thread reads it without lifecycleMutex.
  std::atomic<bool> stopping{false};
  std::mutex lifecycleMutex;  // Start and Stop

  mutable std::mutex legsMutex;  // guards legs and nextLegId; never held during I/O
  std::vector<std::shared_ptr<Leg>> legs;
  int64_t nextLegId = 1;

  // Guards decider and holdFilter, which are replaced, never changed in
  // place: a reader takes them per line without copying them.
  mutable std::mutex controlMutex;
  std::shared_ptr<const Decider> decider;
  std::shared_ptr<const Filter> holdFilter;
};

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Engine::~Engine() { Stop(); }

Error Engine::Start() {
  std::lock_guard<std::mutex> lock(impl_->lifecycleMutex);
  if (impl_->listening) return Error::New("already listening");
  const EngineOptions& o = impl_->options;
  Result<network::Listener> listener = network::Listener::OpenOn(o.listenAddress, o.listenPort);
  if (!listener.ok()) {
    return listener.error().Wrap("listen on " + o.listenAddress + ":" +
                                 std::to_string(o.listenPort));
  }
  impl_->listener = std::move(listener).value();
  // Read from the listener, so a listenPort of 0 reports the port actually chosen.
  impl_->port = impl_->listener.Port();
  impl_->listening = true;
  // Cleared so that Start works again after a Stop.
  impl_->stopping = false;
  impl_->acceptThread = std::thread([this] { impl_->AcceptLoop(); });
  return Error();
}

void Engine::Stop() {
  std::lock_guard<std::mutex> lock(impl_->lifecycleMutex);
  // A second Stop, and the destructor after one, do nothing.
  if (!impl_->listening) return;
  // Order: flag, wake Accept, join the accept thread so no new leg appears, then close the legs
  // and the listener.
  impl_->stopping = true;
  impl_->listener.Shutdown();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  impl_->CloseAllLegs();
  impl_->listener.Close();
  impl_->listening = false;
}

int64_t Engine::ListenPort() const { return impl_->port; }

void Engine::SetDecider(Decider decider) {
  std::lock_guard<std::mutex> lock(impl_->controlMutex);
  // An empty function is stored as null, so ReadLoop goes back to forwarding.
  impl_->decider = decider ? std::make_shared<const Decider>(std::move(decider)) : nullptr;
}

int Engine::Subscribe(Subscriber subscriber) { return impl_->log.Subscribe(std::move(subscriber)); }
int Engine::SubscribeShared(SharedSubscriber subscriber) {
  return impl_->log.SubscribeShared(std::move(subscriber));
}
int Engine::SubscribeQuiet(std::function<void()> quiet) {
  return impl_->log.SubscribeQuiet(std::move(quiet));
}
void Engine::Unsubscribe(int token) { impl_->log.Unsubscribe(token); }

int64_t Engine::Record(Event event) { return impl_->log.Publish(std::move(event)); }

Error Engine::Forward(int64_t seq) { return impl_->Decide(seq, Fate::kForwarded, {}, {}); }
Error Engine::Drop(int64_t seq) { return impl_->Decide(seq, Fate::kDropped, {}, {}); }
Error Engine::Replace(int64_t seq, std::string text) {
  return impl_->Decide(seq, Fate::kEdited, std::move(text), {});
}
Error Engine::Redirect(int64_t seq, Endpoint to, std::optional<std::string> text) {
  return impl_->Decide(seq, Fate::kRedirected, std::move(text), to);
}

Error Engine::Inject(Endpoint at, std::string text) {
  // Injected lines skip the decider, but Write still lets a handshake injected toward the server
  // name its leg.
  text = WithDelimiter(std::move(text));
  std::shared_ptr<Event> event = LineEvent(at.leg, at.direction, text);
  event->fate = Fate::kInjected;
  event->to = at;
  Outbox outbox;
  return impl_->Write(at, event, text, false, std::chrono::milliseconds(0), outbox).Wrap("inject");
}

Error Engine::Replay(int64_t seq, Endpoint at, std::optional<std::string> text) {
  std::optional<Event> original = impl_->log.BySeq(seq);
  // Only line events can be replayed, and only while the history still keeps them.
  if (!original || original->kind != EventKind::kLine) {
    return Error::New("replay: no line " + std::to_string(seq));
  }
  // Without new text the original raw bytes go out as they were, with no delimiter added.
  const std::string bytes = text ? WithDelimiter(*text) : original->raw;
  std::shared_ptr<Event> event = LineEvent(at.leg, at.direction, bytes);
  event->fate = Fate::kReplayed;
  event->from = seq;
  event->to = at;
  if (text) event->text = bytes;
  Outbox outbox;
  return impl_->Write(at, event, bytes, false, std::chrono::milliseconds(0), outbox).Wrap("replay");
}

void Engine::Hold(std::optional<Filter> filter) {
  std::lock_guard<std::mutex> lock(impl_->controlMutex);
  impl_->holdFilter = filter ? std::make_shared<const Filter>(std::move(*filter)) : nullptr;
}

std::optional<Filter> Engine::HoldFilter() const {
  std::lock_guard<std::mutex> lock(impl_->controlMutex);
  if (!impl_->holdFilter) return std::nullopt;
  return *impl_->holdFilter;
}

int Engine::Release(const Filter& filter) {
  int released = 0;
  for (const Event& held : Held()) {
    // Forward returns an empty Error on success; lines decided elsewhere since the snapshot fail
    // and are not counted.
    if (filter.Matches(held) && !Forward(held.seq)) ++released;
  }
  return released;
}

Error Engine::HangUp(int64_t legId, Direction side) {
  std::shared_ptr<Leg> leg = impl_->FindLeg(legId);
  if (!leg) return Error::New("hang up: no leg " + std::to_string(legId));
  {
    std::lock_guard<std::mutex> lock(leg->mutex);
    // hungUp is set before the close, so the reader that sees its stream end publishes nothing and
    // passes no end; it is per leg, so later ends of the other side are quiet too.
    leg->hungUp = true;
    (side == Direction::kToServer ? leg->serverOpen : leg->partyOpen) = false;
  }
  (side == Direction::kToServer ? leg->server : leg->party)->Close();
  impl_->PublishLeg(*leg, side == Direction::kToServer ? "hung-up-server" : "hung-up-party");
  return Error();
}

void Engine::CloseAllLegs() { impl_->CloseAllLegs(); }

std::vector<LegInfo> Engine::Legs() const {
  std::vector<LegInfo> infos;
  for (const auto& leg : impl_->AllLegs()) {
    std::lock_guard<std::mutex> lock(leg->mutex);
    // Each leg's fields are read under its own mutex, so a snapshot entry is consistent.
    infos.push_back({leg->id, leg->name, leg->peer, leg->partyOpen, leg->serverOpen});
  }
  return infos;
}

std::optional<int64_t> Engine::LegByParty(const std::string& party) const {
  std::optional<int64_t> found;
  for (const auto& leg : impl_->AllLegs()) {
    // Scanning goes on after a match, so the last leg in the list with the name wins.
    if (leg->Name() == party) found = leg->id;
  }
  return found;
}

std::vector<Event> Engine::History(int64_t after) const { return impl_->log.History(after); }

std::optional<Event> Engine::EventBySeq(int64_t seq) const { return impl_->log.BySeq(seq); }

std::vector<Event> Engine::Held() const {
  std::vector<Event> held;
  for (const auto& leg : impl_->AllLegs()) {
    for (Direction direction : {Direction::kToServer, Direction::kToParty}) {
      for (Event& event : leg->Queue(direction).Held()) held.push_back(std::move(event));
    }
  }
  // Held lines from all legs and directions are merged in seq order, which Release relies on.
  std::sort(held.begin(), held.end(), [](const Event& a, const Event& b) { return a.seq < b.seq; });
  return held;
}

bool Engine::WaitFor(const std::function<bool(const Event&)>& match,
                     std::chrono::milliseconds timeout) const {
  return impl_->log.WaitFor(match, timeout);
}

}  // namespace protolab::workbench
