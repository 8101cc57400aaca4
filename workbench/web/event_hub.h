// Keeps what the page needs from the engine's events: each event's JSON and
// the chart rows it drew, numbered by the event's seq, for any number of
// server-sent event streams to read at their own pace.
//
// The engine's subscriber only puts the event into an inbox; a worker of
// the hub's own renders it, so neither a slow browser nor the drawing ever
// delays the engine. The hub starts following the engine when it is first
// asked for something, taking over the engine's history then: until a page
// is opened, lines cost the engine nothing here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "workbench/chart/chart_builder.h"
#include "workbench/engine/engine.h"

namespace protolab::workbench::web {

class EventHub {
 public:
  struct Item {
    int64_t seq = 0;
    std::string event;  // EventToJson, dumped
    std::string chart;  // {"rows":[...],"width","height"[,"lanes"]} dumped, or "" for none
  };

  EventHub(Engine& engine, size_t limit);
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // Items with seq > after, oldest first, at most `max`; waits up to timeout
  // for the first one. Empty after a timeout or once closed.
  std::vector<Item> WaitAfter(int64_t after, std::chrono::milliseconds timeout, size_t max);
  std::vector<Item> After(int64_t after);

  // The chart so far and the seq of the last event drawn in it, taken
  // together so that a stream started after `last` continues it exactly.
  struct ChartSnapshot {
    int64_t last = 0;
    std::string shell;              // the document without its rows
    std::vector<std::string> rows;  // row N's `<g id="row-N">`
  };
  ChartSnapshot Chart();
  std::string ChartDocument();
  int64_t Last();

  // Wakes every waiting stream; they end.
  void Close();
  bool Closed() const;

 private:
  // Subscribes to the engine and renders its history so far, once.
  void Follow();
  void Work();
  void Render(const Event& event);

  Engine& engine_;
  const size_t limit_;
  std::once_flag followed_;
  int token_ = 0;  // 0 until following

  std::mutex inboxMutex_;
  std::condition_variable inboxChanged_;
  std::deque<std::shared_ptr<const Event>> inbox_;
  bool caughtUp_ = false;  // the history is drawn: the worker may start
  bool stopping_ = false;

  mutable std::mutex storeMutex_;
  std::condition_variable storeChanged_;
  std::deque<Item> items_;
  chart::ChartBuilder chart_;
  int64_t last_ = 0;
  int64_t lanesVersion_ = -1;
  bool closed_ = false;

  std::thread worker_;
};

}  // namespace protolab::workbench::web
