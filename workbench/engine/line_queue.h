// The ordered queue of one leg and direction, with the writer thread that
// empties it onto one socket. A held line stops the queue until it is
// decided, so lines keep their order; a line may also wait out a delay.
// One thread at a time writes to the socket, never under the queue's lock:
// the writer thread, or the thread that queued the lines when the socket
// takes them at once (see WriteNow).
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "workbench/engine/event.h"
#include "workbench/engine/filter.h"
#include "workbench/engine/line_stream.h"

namespace protolab::workbench {

struct QueuedLine {
  int64_t seq = 0;   // the event that queued it
  std::string text;  // the bytes to write
  bool held = false;
  bool end = false;  // no line: close the socket once reached
  std::chrono::steady_clock::time_point notBefore{};
  std::unique_ptr<Event> line;  // a held line as it arrived, for Held()
};

class LineQueue {
 public:
  explicit LineQueue(LineStream& to);
  ~LineQueue();  // Shutdown()s
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // False when the socket can no longer be written (it failed or was ended).
  // Push wakes the writer thread; Queue leaves the lines to a later WriteNow.
  bool Push(QueuedLine item);
  bool Queue(QueuedLine item);
  // Writes the lines that are due without blocking, on the calling thread,
  // when no one else is writing; what the socket does not take at once is
  // left to the writer thread. This spares a line in flight the hand-over
  // to another thread, while a peer that stops reading still stalls only
  // its own queue.
  void WriteNow();
  bool Alive() const;

  // A held line, by seq: let it go (optionally as new text), or take it out.
  bool Unhold(int64_t seq, const std::optional<std::string>& text);
  std::optional<QueuedLine> TakeHeld(int64_t seq);
  std::vector<Event> Held() const;

  // Stops the writer; lines still queued are not written.
  void Shutdown();

 private:
  void WriteLoop();
  // Under mutex_: takes the due lines at the front into one text, up to a
  // held, delayed or end item. Empty when the front is not due.
  std::string TakeDue(std::chrono::steady_clock::time_point now);

  LineStream& to_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<QueuedLine> items_;
  bool alive_ = true;
  bool stopping_ = false;
  bool writing_ = false;  // a thread is writing to the socket outside the lock
  std::thread writer_;
};

}  // namespace protolab::workbench
