// Text for a stream, collected while a burst of events is shown and written
// in one write and flush when the burst ends (Flush), so that a burst costs
// one write instead of one per row. A backlog that grows too large is
// written at once.
#pragma once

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
  // several threads stay whole and in the order they came.
  template <typename Fill>
  void Append(Fill&& fill) {
    bool full;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fill(pending_);
      full = pending_.size() >= kBacklog;
    }
    if (full) Flush();
  }

  // Writes everything appended so far.
  void Flush();

 private:
  static constexpr size_t kBacklog = 1 << 20;

  std::FILE* out_;
  std::mutex writeMutex_;  // held while writing, so bursts go out in the order taken
  std::mutex mutex_;       // guards pending_; never held while writing
  std::string pending_;
  std::string burst_;  // under writeMutex_
};

}  // namespace protolab::workbench
