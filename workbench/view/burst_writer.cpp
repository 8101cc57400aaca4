#include "workbench/view/burst_writer.h"

namespace protolab::workbench {

BurstWriter::BurstWriter(std::FILE* out) : out_(out), writer_([this] { WriteLoop(); }) {}

BurstWriter::~BurstWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_one();
  writer_.join();
}

void BurstWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // What is pending now goes out in the burst after the ones already taken.
  const uint64_t target = taken_ + (pending_.empty() ? 0 : 1);
  written_.wait(lock, [&] { return done_ >= target; });
}

void BurstWriter::WriteLoop() {
  std::string burst;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return !pending_.empty() || stopping_; });
    if (pending_.empty()) return;  // stopping, and everything is written
    burst.clear();
    burst.swap(pending_);
    ++taken_;
    room_.notify_all();
    lock.unlock();
    std::fwrite(burst.data(), 1, burst.size(), out_);
    std::fflush(out_);
    lock.lock();
    ++done_;
    written_.notify_all();
  }
}

}  // namespace protolab::workbench
