// The page's hub against a real engine: what it hands out is every event,
// in order, however busy the engine is when the hub is first asked.
#include "workbench/web/event_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace protolab::testing {
namespace {

using namespace std::chrono_literals;
using workbench::Engine;
using workbench::EngineOptions;
using workbench::Event;
using workbench::EventKind;

Event LabLine(int n) {
  Event event;
  event.kind = EventKind::kLab;
  event.detail = "line " + std::to_string(n);
  return event;
}

// The hub takes over the history when first asked while new events keep
// coming: none of the earlier ones may be skipped for a newer one drawn first.
TEST(EventHubTest, AFirstRequestDuringABusyRunMissesNoEvent) {
  for (int round = 0; round < 5; ++round) {
    Engine engine{EngineOptions{}};
    for (int n = 0; n < 5000; ++n) engine.Record(LabLine(n));
    workbench::web::EventHub hub(engine, 100000);
    std::atomic<bool> busy = true;
    std::atomic<int> recorded = 0;
    std::thread recorder([&] {
      for (; busy; ++recorded) engine.Record(LabLine(recorded));
    });
    while (recorded == 0) std::this_thread::yield();
    hub.After(0);  // the first request
    busy = false;
    recorder.join();
    const int64_t last = engine.History().back().seq;
    for (int64_t seen = hub.Last(); seen < last; seen = hub.Last()) hub.WaitAfter(seen, 5s, 1);
    const std::vector<workbench::web::EventHub::Item> items = hub.After(0);
    ASSERT_EQ(items.size(), static_cast<size_t>(last)) << "round " << round;
    for (size_t i = 0; i < items.size(); ++i) ASSERT_EQ(items[i].seq, static_cast<int64_t>(i + 1));
  }
}

}  // namespace
}  // namespace protolab::testing
