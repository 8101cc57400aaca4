// Text for a stream, written by a thread of its own: whatever has piled up
// while the last write was under way goes out in the next single write and
// flush, so a burst of rows costs a few writes instead of one per row, and
// nothing waits for more text once the burst ends. The one who appends never
// waits on the stream unless a bounded backlog is full.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace protolab::workbench {

class BurstWriter {
 public:
  explicit BurstWriter(std::FILE* out);
  ~BurstWriter();  // writes what is pending, then stops
  BurstWriter(const BurstWriter&) = delete;
  BurstWriter& operator=(const BurstWriter&) = delete;

  // `fill` appends to the pending text, under the writer's lock, so that
  // texts from several threads stay whole and in the order they came.
  template <typename Fill>
  void Append(Fill&& fill) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return pending_.size() < kBacklog || stopping_; });
    const bool wasEmpty = pending_.empty();
    fill(pending_);
    if (wasEmpty && !pending_.empty()) ready_.notify_one();
  }

  // Returns once everything appended before the call is written.
  void Flush();

 private:
  static constexpr size_t kBacklog = 4 << 20;  // a stalled stream stalls appends beyond this

  void WriteLoop();

  std::FILE* out_;
  std::mutex mutex_;
  std::condition_variable ready_, room_, written_;
  std::string pending_;
  uint64_t taken_ = 0, done_ = 0;  // bursts taken from pending_ and bursts written
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace protolab::workbench
