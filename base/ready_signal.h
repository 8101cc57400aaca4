// A one-shot hand-off without payload: Send returns only once Wait has taken
// the signal.
#pragma once

#include <condition_variable>
#include <mutex>

namespace protolab {

class ReadySignal {
 public:
  void Send() {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return taken_; });
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return sent_; });
    taken_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sent_ = false;
  bool taken_ = false;
};

}  // namespace protolab
