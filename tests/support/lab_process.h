// Runs the real protolab binary as a subprocess for end-to-end tests: output
// captured, hard time limits on every wait, and the process killed at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/count_of.h"
#include "support/ports.h"
#include "support/stamp.h"

namespace protolab::testing {

using namespace std::chrono_literals;

class LabProcess {
 public:
  // args exclude the program name; env entries are "NAME=value" added to ours.
  explicit LabProcess(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {})
      : LabProcess(PROTOLAB_BINARY, args, env) {}
  // Another program, e.g. the workbench that runs the lab itself.
  LabProcess(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env);
  ~LabProcess();
  LabProcess(const LabProcess&) = delete;
  LabProcess& operator=(const LabProcess&) = delete;

  // True once standard error holds the text (at least `times` times).
  bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout, size_t times = 1);
  bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout);

  // The exit status, or none if the process still runs after the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

  pid_t Pid() const { return pid_; }
  // Sends a signal to the process alone (not to its process group).
  void Signal(int signal);

  std::string Stderr() const;
  std::string Stdout() const;

  // Standard error's lines without the date and time after each prefix.
  std::vector<std::string> StderrLines() const;

 private:
  void Collect(int fd, std::string* into);
  bool WaitForText(const std::string* buffer, const std::string& text,
                   std::chrono::milliseconds timeout, size_t times);

  pid_t pid_ = -1;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_, stderr_;
  std::thread outReader_, errReader_;
};

}  // namespace protolab::testing
