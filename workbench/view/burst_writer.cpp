/*
 * Keeps appended event pointers under a mutex; Flush lets one thread at a time swap out the batch,
 * format and write it unlocked, and loop until nothing is pending.
 */
#include "workbench/view/burst_writer.h"

namespace protolab::workbench {

void BurstWriter::Append(std::shared_ptr<const Event> event) {
  bool full;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Only a full backlog during a write blocks; the writer's notify_all at its end wakes it.
    written_.wait(lock, [this] { return !writing_ || pending_.size() < kBacklog; });
    pending_.push_back(std::move(event));
    full = pending_.size() >= kBacklog;
  }
  if (full) Flush();
}

void BurstWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_) return;  // that thread takes what is pending before it stops
  writing_ = true;
  while (!pending_.empty()) {
    burst_.swap(pending_);
    lock.unlock();
    text_.clear();
    for (const auto& event : burst_) format_(text_, *event);
    burst_.clear();
    std::fwrite(text_.data(), 1, text_.size(), out_);
    std::fflush(out_);
    lock.lock();
  }
  writing_ = false;
  lock.unlock();
  written_.notify_all();
}

}  // namespace protolab::workbench
