#include "workbench/view/burst_writer.h"

namespace protolab::workbench {

void BurstWriter::Flush() {
  std::lock_guard<std::mutex> writing(writeMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty()) return;
    burst_.clear();
    burst_.swap(pending_);
  }
  std::fwrite(burst_.data(), 1, burst_.size(), out_);
  std::fflush(out_);
}

}  // namespace protolab::workbench
