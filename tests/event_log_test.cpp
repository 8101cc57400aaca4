// The engine's sequence of events: what a quiet callback does holds up no
// other thread's publication.
#include "workbench/engine/event_log.h"

#include <gtest/gtest.h>

#include <future>

namespace protolab::workbench {
namespace {

// The terminal's write happens in a quiet callback: while one thread's
// write is stuck, lines of other threads are still published.
TEST(EventLogTest, AQuietCallbackHoldsUpNoPublication) {
  EventLog log(100);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  log.SubscribeQuiet([&] {
    if (first.exchange(false)) {
      entered.set_value();
      released.wait();
    }
  });
  auto stuck = std::async(std::launch::async, [&log] { log.Publish(Event{}); });
  entered.get_future().wait();
  auto other = std::async(std::launch::async, [&log] {
    log.BeginBurst();
    const int64_t seq = log.Publish(Event{});
    log.EndBurst();
    return seq;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
  stuck.wait();
  EXPECT_EQ(other.get(), 2);
  EXPECT_EQ(log.History(0).size(), 2u);
}

}  // namespace
}  // namespace protolab::workbench
