// Text for a stream, collected while a burst of events is shown and written
// in one write and flush when the burst ends (Flush), so that a burst costs
// one write instead of one per row. A backlog that grows too large is
// written at once.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace protolab::workbench {

class BurstWriter {
 public:
  explicit BurstWriter(std::FILE* out) : out_(out) {}
  ~BurstWriter() { Flush(); }
  BurstWriter(const BurstWriter&) = delete;
  BurstWriter& operator=(const BurstWriter&) = delete;

  // `fill` appends to the pending text under the lock, so that texts from
  // several threads stay whole and in the order they came. A backlog this
  // large waits for the thread writing: the stream sets the pace.
  template <typename Fill>
  void Append(Fill&& fill) {
    bool full;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      written_.wait(lock, [this] { return !writing_ || pending_.size() < kBacklog; });
      fill(pending_);
      full = pending_.size() >= kBacklog;
    }
    if (full) Flush();
  }

  // Writes everything appended so far. When another thread is writing, it
  // writes this too before it stops, and the caller goes on at once: one
  // thread's write never holds up another's lines.
  void Flush();

 private:
  static constexpr size_t kBacklog = 1 << 20;

  std::FILE* out_;
  std::mutex mutex_;  // guards pending_ and writing_; never held while writing
  std::condition_variable written_;
  std::string pending_;
  bool writing_ = false;
  std::string burst_;  // the writing thread's
};

}  // namespace protolab::workbench
