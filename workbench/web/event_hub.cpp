/*
 * Subscribes to the engine on first use and turns each event into stored JSON items that readers
 * fetch by seq. Events reach Render by two paths: the engine history drawn inside Follow, and a
 * worker thread that drains the inbox. Render drops any seq it has already stored. inboxMutex_
 * guards the inbox and the worker flags; storeMutex_ guards the items, the chart and last_.
 */
#include "workbench/web/event_hub.h"

#include <nlohmann/json.hpp>

#include "workbench/engine/event_json.h"

namespace protolab::workbench::web {
// A limit of 0 becomes 1, so the newest item is always kept. The worker starts here but waits
// until caughtUp_ is set.
EventHub::EventHub(Engine& engine, size_t limit) : engine_(engine), limit_(limit ? limit : 1) {
  worker_ = std::thread([this] { Work(); });
}

void EventHub::Follow() {
  std::call_once(followed_, [this] {
    token_ = engine_.SubscribeShared([this](const std::shared_ptr<const Event>& event) {
      {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(event);
      }
      inboxChanged_.notify_one();
    });
    // Subscribed first: whatever History() misses is in the inbox, and the
    // worker skips what it has already seen. It starts only after the
    // history, or a newer event drawn first would make it skip the rest.
    for (const Event& event : engine_.History(0)) Render(event);
    {
      std::lock_guard lock(inboxMutex_);
      caughtUp_ = true;
    }
    inboxChanged_.notify_one();
  });
}

EventHub::~EventHub() {
  // Unsubscribing first stops the engine from pushing into the inbox while the worker is being
  // stopped.
  if (token_ != 0) engine_.Unsubscribe(token_);
  {
    std::lock_guard lock(inboxMutex_);
    stopping_ = true;
  }
  inboxChanged_.notify_all();
  worker_.join();
  Close();
}

void EventHub::Work() {
  std::unique_lock lock(inboxMutex_);
  for (;;) {
    // Also waits on caughtUp_, so nothing from the inbox is drawn before the history.
    inboxChanged_.wait(lock, [this] { return stopping_ || (caughtUp_ && !inbox_.empty()); });
    if (stopping_) return;
    std::deque<std::shared_ptr<const Event>> batch;
    // Swapping takes the whole batch at once, so the subscriber can keep appending while it is
    // rendered outside the lock.
    batch.swap(inbox_);
    lock.unlock();
    for (const auto& event : batch) Render(*event);
    lock.lock();
  }
}

void EventHub::Render(const Event& event) {
  std::lock_guard lock(storeMutex_);
  // An event in both the history and the inbox arrives twice; the second copy is dropped here.
  if (event.seq <= last_) return;
  Item item;
  item.seq = event.seq;
  item.event = DumpJson(EventToJson(event));
  std::vector<chart::RowFragment> rows = chart_.Add(event);
  if (!rows.empty()) {
    nlohmann::json chart = {{"width", chart_.Width()}, {"height", chart_.Height()}};
    nlohmann::json& list = chart["rows"] = nlohmann::json::array();
    for (const chart::RowFragment& row : rows) list.push_back({{"row", row.row}, {"svg", row.svg}});
    // Lanes are sent only when their version changes, so an item carries lanes only after they
    // changed.
    if (chart_.LanesVersion() != lanesVersion_) {
      lanesVersion_ = chart_.LanesVersion();
      chart["lanes"] = chart_.Lanes();
    }
    item.chart = DumpJson(chart);
  }
  last_ = event.seq;
  items_.push_back(std::move(item));
  while (items_.size() > limit_) items_.pop_front();
  storeChanged_.notify_all();
}

std::vector<EventHub::Item> EventHub::After(int64_t after) {
  Follow();
  std::lock_guard lock(storeMutex_);
  std::vector<Item> out;
  for (const Item& item : items_) {
    if (item.seq > after) out.push_back(item);
  }
  return out;
}

std::vector<EventHub::Item> EventHub::WaitAfter(int64_t after, std::chrono::milliseconds timeout,
                                                size_t max) {
  Follow();
  std::unique_lock lock(storeMutex_);
  // Wakes on an event past `after` or on Close; after a timeout with nothing new, the scan below
  // finds no items.
  storeChanged_.wait_for(lock, timeout, [&] { return closed_ || last_ > after; });
  std::vector<Item> out;
  if (closed_) return out;
  // Items are in seq order: skip from the back to the first one after `after`.
  auto it = items_.end();
  while (it != items_.begin() && std::prev(it)->seq > after) --it;
  for (; it != items_.end() && out.size() < max; ++it) out.push_back(*it);
  return out;
}

EventHub::ChartSnapshot EventHub::Chart() {
  Follow();
  std::lock_guard lock(storeMutex_);
  return {last_, chart_.Shell(), chart_.Rows()};
}

std::string EventHub::ChartDocument() {
  Follow();
  std::lock_guard lock(storeMutex_);
  return chart_.Document();
}

int64_t EventHub::Last() {
  Follow();
  std::lock_guard lock(storeMutex_);
  return last_;
}

void EventHub::Close() {
  {
    std::lock_guard lock(storeMutex_);
    closed_ = true;
  }
  storeChanged_.notify_all();
}

bool EventHub::Closed() const {
  std::lock_guard lock(storeMutex_);
  return closed_;
}

}  // namespace protolab::workbench::web
