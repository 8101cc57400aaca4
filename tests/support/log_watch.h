// Lets a test wait on a log line of its own process ("Received handshake from
// Bob") instead of sleeping and hoping the event has happened.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log.h"
#include "support/count_of.h"

namespace protolab::testing {

class LogWatch {
 public:
  // Collects every log line from now on; lines still go to standard error,
  // where death tests match them.
  LogWatch() : state_(std::make_shared<State>()) {
    // The sink holds the state, not this object: threads of the relay may
    // still log after the test has ended.
    SetLogSinkForTesting([state = state_](std::string_view line) {
      for (std::string_view rest = line; !rest.empty();) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      state->text.append(line);
      state->changed.notify_all();
    });
  }
  ~LogWatch() { SetLogSinkForTesting(nullptr); }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // True once the collected lines hold text at least `times` times.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout,
                                    [&] { return CountOf(state_->text, text) >= times; });
  }

  std::string Text() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->text;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string text;
  };

  std::shared_ptr<State> state_;
};

}  // namespace protolab::testing
