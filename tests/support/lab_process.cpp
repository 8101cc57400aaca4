/*
 * Runs a child in its own process group with its stdout and stderr captured by one reader thread
 * each. The readers append into shared strings under mutex_ and notify changed_, and the waits
 * block on that. WaitForExit polls for the exit, caches the status and joins the readers. The
 * destructor kills and reaps the group only if no status was cached.
 */
#include "support/lab_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "support/spawn.h"

namespace protolab::testing {

LabProcess::LabProcess(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  // In a group of its own, so that whatever it starts is killed with it.
  const PipedChild child = SpawnPiped(program, args, env, /*ownProcessGroup=*/true);
  pid_ = child.pid;
  // The threads capture this, so they must be joined before the members they write are destroyed,
  // which the destructor does.
  outReader_ = std::thread([this, fd = child.out] { Collect(fd, &stdout_); });
  errReader_ = std::thread([this, fd = child.err] { Collect(fd, &stderr_); });
}

// Signalling the negative pid reaches the whole group, including processes the child started.
// Joining afterwards works because the readers end once the pipes close.
LabProcess::~LabProcess() {
  // Once reaped, the pid and its group may belong to someone else: no kill.
  if (pid_ > 0 && !status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void LabProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

void LabProcess::Collect(int fd, std::string* into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the reader; only interrupted reads are retried.
    if (n <= 0) break;
    std::lock_guard<std::mutex> lock(mutex_);
    into->append(buffer, static_cast<size_t>(n));
    // Notified under the lock so a waiter cannot miss a change between its check and its wait.
    changed_.notify_all();
  }
  ::close(fd);
}

bool LabProcess::WaitForText(const std::string* buffer, const std::string& text,
                             std::chrono::milliseconds timeout, size_t times) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate recounts the whole buffer after each notification. At the timeout, wait_for
  // returns its last result.
  return changed_.wait_for(lock, timeout, [&] { return CountOf(*buffer, text) >= times; });
}

bool LabProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout,
                               size_t times) {
  return WaitForText(&stderr_, text, timeout, times);
}

bool LabProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitForText(&stdout_, text, timeout, 1);
}

std::optional<int> LabProcess::WaitForExit(std::chrono::milliseconds timeout) {
  // A reaped pid cannot be waited on again, so the cached status is returned.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal death maps to 128 plus the signal number: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Let the readers drain what the process wrote before it ended.
      outReader_.join();
      errReader_.join();
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polls every 20ms until the deadline.
    std::this_thread::sleep_for(20ms);
  }
}

std::string LabProcess::Stderr() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

std::string LabProcess::Stdout() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::vector<std::string> LabProcess::StderrLines() const {
  std::vector<std::string> lines;
  std::istringstream in(Stderr());
  // Each line has its stamp removed via WithoutStamp, so tests can compare fixed text.
  for (std::string line; std::getline(in, line);) lines.push_back(WithoutStamp(line));
  return lines;
}

}  // namespace protolab::testing
