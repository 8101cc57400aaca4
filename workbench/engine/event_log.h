// The engine's one sequence of events: numbers them, keeps a bounded
// history, and hands each event to the subscribers in sequence order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "workbench/engine/event.h"

namespace protolab::workbench {

class EventLog {
 public:
  using Subscriber = std::function<void(const Event&)>;
  // Gets the published object itself, to keep without copying it.
  using SharedSubscriber = std::function<void(const std::shared_ptr<const Event>&)>;

  explicit EventLog(size_t limit);

  // Numbers and stamps the event, runs `beforeDelivery` with the seq (so
  // that a queued line exists before anyone hears of it), stores it, then
  // delivers it. Returns the seq.
  int64_t Publish(Event event, const std::function<void(int64_t seq)>& beforeDelivery = nullptr);
  // The same for an event made on the heap already: it is published as it
  // is, not copied, and must not be changed afterwards.
  int64_t Publish(std::shared_ptr<Event> event,
                  const std::function<void(int64_t seq)>& beforeDelivery = nullptr);
  // Publishes the event only if `claim`, run first under the publication's
  // lock, returns true; returns 0 otherwise. Whatever `claim` sets going (a
  // held line let go) can be heard of only after this event.
  int64_t PublishIf(Event event, const std::function<bool()>& claim);

  int Subscribe(Subscriber subscriber);
  int SubscribeShared(SharedSubscriber subscriber);
  // Called once the events that came in together have all been delivered:
  // after each event published on its own, and after the last event of a
  // burst. Output buffered per event is written there, outside the
  // publication's lock, so that writing it holds up no other thread's
  // events; calls from several threads may overlap. The callback must not
  // publish or unsubscribe. Same tokens as Subscribe: Unsubscribe ends either.
  int SubscribeQuiet(std::function<void()> quiet);

  // Between these, on one thread, events are a burst: quiet subscribers are
  // told once, at the end. Bursts may nest.
  void BeginBurst();
  void EndBurst();
  // Once it returns, the subscriber is never called again (also when called
  // from inside that subscriber).
  void Unsubscribe(int token);

  std::vector<Event> History(int64_t after) const;
  std::optional<Event> BySeq(int64_t seq) const;
  bool WaitFor(const std::function<bool(const Event&)>& match,
               std::chrono::milliseconds timeout) const;

 private:
  // Publishes nothing, and returns 0, when `claim` returns false.
  int64_t Deliver(std::shared_ptr<Event> event, const std::function<bool()>& claim,
                  const std::function<void(int64_t seq)>& beforeDelivery);
  void TellQuiet();

  const size_t limit_;
  const std::chrono::steady_clock::time_point start_;

  // Held while one event is numbered and delivered, so subscribers see the
  // sequence in order. Recursive: a subscriber may unsubscribe or record.
  std::recursive_mutex publishMutex_;
  // Shared by quiet calls, taken whole by Unsubscribe to wait them out.
  std::shared_mutex quietMutex_;

  mutable std::mutex historyMutex_;
  mutable std::condition_variable published_;
  // Each event is made once and shared: the history and every delivery see
  // the same object.
  std::deque<std::shared_ptr<const Event>> history_;
  int64_t nextSeq_ = 1;

  // Replaced, never changed in place, so that a delivery takes the current
  // set without copying a subscriber.
  using Subscribers = std::map<int, SharedSubscriber>;
  using QuietSubscribers = std::map<int, std::function<void()>>;
  std::mutex subscribersMutex_;
  std::shared_ptr<const Subscribers> subscribers_ = std::make_shared<Subscribers>();
  std::shared_ptr<const QuietSubscribers> quiet_ = std::make_shared<QuietSubscribers>();
  int nextToken_ = 1;
};

}  // namespace protolab::workbench
