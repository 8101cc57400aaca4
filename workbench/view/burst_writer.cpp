#include "workbench/view/burst_writer.h"

namespace protolab::workbench {

void BurstWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_) return;  // that thread takes what is pending before it stops
  writing_ = true;
  while (!pending_.empty()) {
    burst_.clear();
    burst_.swap(pending_);
    lock.unlock();
    std::fwrite(burst_.data(), 1, burst_.size(), out_);
    std::fflush(out_);
    lock.lock();
  }
  writing_ = false;
  lock.unlock();
  written_.notify_all();
}

}  // namespace protolab::workbench
