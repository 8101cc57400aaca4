/*
 * Numbers, stamps, stores and delivers events one at a time under a recursive publish lock, so
 * subscribers see them in seq order. The history is a bounded deque of shared objects with
 * consecutive seqs, read by History, BySeq and WaitFor under its own lock. Subscriber maps are
 * copy-on-write snapshots, so a delivery iterates a snapshot without holding the subscriber lock.
 * Quiet subscribers run outside the publish lock, after a standalone publish or when a thread's
 * outermost burst ends. Unsubscribe takes all three locks in turn to wait out running deliveries
 * and quiet calls.
 */
#include "workbench/engine/event_log.h"

#include <algorithm>

namespace protolab::workbench {
namespace {
// Bursts open on this thread (see BeginBurst).
thread_local int burstDepth = 0;
}  // namespace

// start_ is the origin for each event's time: seconds since the log was made.
EventLog::EventLog(size_t limit) : limit_(limit), start_(std::chrono::steady_clock::now()) {}

int64_t EventLog::Publish(Event event, const std::function<void(int64_t)>& beforeDelivery) {
  return Publish(std::make_shared<Event>(std::move(event)), beforeDelivery);
}

int64_t EventLog::Publish(std::shared_ptr<Event> event,
                          const std::function<void(int64_t)>& beforeDelivery) {
  // A null claim means Deliver always publishes.
  const int64_t seq = Deliver(std::move(event), nullptr, beforeDelivery);
  // Inside a burst, the quiet call is left to the outermost EndBurst.
  if (burstDepth == 0) TellQuiet();
  return seq;
}

int64_t EventLog::PublishIf(Event event, const std::function<bool()>& claim) {
  const int64_t seq = Deliver(std::make_shared<Event>(std::move(event)), claim, nullptr);
  // A seq of 0 means the claim refused and nothing was published, so there is no quiet call.
  if (seq != 0 && burstDepth == 0) TellQuiet();
  return seq;
}

int64_t EventLog::Deliver(std::shared_ptr<Event> event, const std::function<bool()>& claim,
                          const std::function<void(int64_t)>& beforeDelivery) {
  // Held across claim, numbering and delivery, so two publishers can never interleave. Because the
  // lock is recursive, a subscriber on this same thread may re-enter.
  std::lock_guard<std::recursive_mutex> publishing(publishMutex_);
  // A refused claim uses up no seq, so the seqs in the history stay consecutive.
  if (claim && !claim()) return 0;
  {
    std::lock_guard<std::mutex> lock(historyMutex_);
    // nextSeq_ starts at 1, so 0 is never a seq and can mean "not published".
    event->seq = nextSeq_++;
  }
  event->time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Before the event can be seen anywhere, so that a held line announced is
  // a held line that can be decided.
  if (beforeDelivery) beforeDelivery(event->seq);
  std::shared_ptr<const Event> published = std::move(event);
  {
    std::lock_guard<std::mutex> lock(historyMutex_);
    // The history is trimmed to limit_: with a limit of 3, pushing seq 4 drops seq 1.
    history_.push_back(published);
    while (history_.size() > limit_ && !history_.empty()) history_.pop_front();
  }
  // WaitFor is woken only after the event is in the history.
  published_.notify_all();
  std::shared_ptr<const Subscribers> subscribers;
  {
    std::lock_guard<std::mutex> lock(subscribersMutex_);
    // Only the pointer is copied. Subscribers added during this delivery are not called for this
    // event.
    subscribers = subscribers_;
  }
  for (const auto& [token, subscriber] : *subscribers) subscriber(published);
  return published->seq;
}

void EventLog::TellQuiet() {
  // A shared lock lets quiet calls overlap each other, while Unsubscribe's exclusive lock waits
  // for them to finish.
  std::shared_lock<std::shared_mutex> telling(quietMutex_);
  std::shared_ptr<const QuietSubscribers> quiet;
  {
    std::lock_guard<std::mutex> lock(subscribersMutex_);
    quiet = quiet_;
  }
  for (const auto& [token, callback] : *quiet) callback();
}

void EventLog::BeginBurst() { ++burstDepth; }

void EventLog::EndBurst() {
  // Only the outermost EndBurst tells the quiet subscribers: Begin, Begin, End, End gives one
  // call.
  if (--burstDepth > 0) return;
  TellQuiet();
}

int EventLog::SubscribeQuiet(std::function<void()> quiet) {
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  // Copy, add, then swap, so a snapshot taken by a running delivery is left unchanged.
  auto next = std::make_shared<QuietSubscribers>(*quiet_);
  (*next)[nextToken_] = std::move(quiet);
  quiet_ = std::move(next);
  // Both kinds of subscription share one token counter, so Unsubscribe can search both maps for a
  // token.
  return nextToken_++;
}

int EventLog::Subscribe(Subscriber subscriber) {
  // Wraps a plain subscriber so that it receives the shared event by reference.
  return SubscribeShared([subscriber = std::move(subscriber)](
                             const std::shared_ptr<const Event>& event) { subscriber(*event); });
}

int EventLog::SubscribeShared(SharedSubscriber subscriber) {
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  auto next = std::make_shared<Subscribers>(*subscribers_);
  (*next)[nextToken_] = std::move(subscriber);
  subscribers_ = std::move(next);
  return nextToken_++;
}

void EventLog::Unsubscribe(int token) {
  std::lock_guard<std::recursive_mutex> publishing(publishMutex_);  // waits out a delivery
  std::unique_lock<std::shared_mutex> telling(quietMutex_);         // and a quiet call
  std::lock_guard<std::mutex> lock(subscribersMutex_);
  if (subscribers_->count(token) != 0) {
    auto next = std::make_shared<Subscribers>(*subscribers_);
    next->erase(token);
    subscribers_ = std::move(next);
  }
  if (quiet_->count(token) != 0) {
    auto next = std::make_shared<QuietSubscribers>(*quiet_);
    next->erase(token);
    quiet_ = std::move(next);
  }
}

std::vector<Event> EventLog::History(int64_t after) const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  std::vector<Event> events;
  if (history_.empty()) return events;
  // Seqs in the history are consecutive: start right after `after`.
  const int64_t skip = std::max<int64_t>(0, after + 1 - history_.front()->seq);
  // The clamp to size returns nothing when after is past the newest seq.
  for (size_t i = static_cast<size_t>(std::min<int64_t>(skip, history_.size()));
       i < history_.size(); ++i) {
    events.push_back(*history_[i]);
  }
  return events;
}

std::optional<Event> EventLog::BySeq(int64_t seq) const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  // Seqs that were trimmed away or not yet published give nullopt; otherwise the index is seq
  // minus the front's seq.
  if (history_.empty() || seq < history_.front()->seq || seq > history_.back()->seq) {
    return std::nullopt;
  }
  return *history_[static_cast<size_t>(seq - history_.front()->seq)];
}

bool EventLog::WaitFor(const std::function<bool(const Event&)>& match,
                       std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(historyMutex_);
  // Each wake scans only events newer than the last one that failed to match.
  int64_t checked = 0;  // events up to this seq did not match
  // The predicate is checked before waiting, so an event already in the history counts. At the
  // timeout, wait_for returns the predicate's last result.
  return published_.wait_for(lock, timeout, [&] {
    for (const auto& event : history_) {
      if (event->seq <= checked) continue;
      if (match(*event)) return true;
      checked = event->seq;
    }
    return false;
  });
}

}  // namespace protolab::workbench
