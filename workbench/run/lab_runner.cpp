/*
 * Runs the lab executable from a thread of its own per run, with its standard output and error on
 * two pipes, each read by a further thread that records every line as a kLab event. Start waits on
 * a promise until the run thread has forked or failed; the run thread then waits for the child,
 * joins its readers and records a kRun end event. One mutex guards the state, protocol, pid and
 * stop flag these threads share, and a second serialises Start and Stop so that at most one run
 * exists.
 */
#include "workbench/run/lab_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "workbench/run/lab_line.h"

extern char** environ;

namespace protolab::workbench {
namespace {

// The inherited environment with `extra` ("NAME=value") set over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& entry : extra) {
    // For "PATH=/x" the name is "PATH=", so each inherited entry starting with it is removed
    // before the new one is appended.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.compare(0, name.size(), name) == 0; });
    env.push_back(entry);
  }
  return env;
}

// The pointers point into `texts` and stay valid only while those strings live unchanged; the
// trailing null ends the list as execve expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

struct LabRunner::Impl {
  Impl(Engine& e, LabRunnerOptions o) : engine(e), options(std::move(o)) {}

  // Reads the child's lines from `fd` until it closes.
  // A long line (the relay logs a message's content in full) is searched
  // for its end only in what each read adds, and lines are taken out of the
  // buffer once per read, so the work stays linear in what arrives.
  void ReadLines(int fd, const std::string& stream) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      // Trace: with "ab" kept from the last read and "c\nd\n" arriving, the search starts at 2,
      // records "abc" and "d", and erases the six consumed bytes.
      size_t start = 0, from = buffer.size();  // no line ends before `from`
      buffer.append(chunk, static_cast<size_t>(n));
      for (size_t end; (end = buffer.find('\n', from)) != std::string::npos; from = start) {
        engine.Record(ClassifyLabLine(stream, buffer.substr(start, end - start)));
        start = end + 1;
      }
      buffer.erase(0, start);
    }
    if (!buffer.empty()) engine.Record(ClassifyLabLine(stream, buffer));
    ::close(fd);
  }

  // Runs on the run's own thread: a parent-death signal is tied to the
  // thread that forked, and this thread lives exactly as long as the child.
  void Run(const std::string& protocol, std::promise<Result<pid_t>> started) {
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the executed lab; the child's dup2 copies onto
    // standard output and error do not carry the flag, so only those survive execve.
    if (::pipe2(out, O_CLOEXEC) < 0) {
      started.set_value(Error::New(std::string("pipe: ") + std::strerror(errno)));
      return;
    }
    if (::pipe2(err, O_CLOEXEC) < 0) {
      ::close(out[0]), ::close(out[1]);
      started.set_value(Error::New(std::string("pipe: ") + std::strerror(errno)));
      return;
    }
    // Arguments and environment are built before fork, so the child only hands prepared pointers
    // to execve.
    std::vector<std::string> args = {options.labPath,
                                     "-protocol",
                                     protocol,
                                     "-server-port",
                                     std::to_string(options.serverPort),
                                     "-proxy-port",
                                     std::to_string(options.proxyPort)};
    std::vector<std::string> env = Environment(options.extraEnv);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int e = errno;
      for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
      started.set_value(Error::New(std::string("fork: ") + std::strerror(e)));
      return;
    }
    if (pid == 0) {
      // The child: only async-signal-safe calls from here on.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Comparing with the pid taken before fork catches a parent that died between fork and
      // prctl, which the death signal would not cover.
      if (::getppid() != parent) ::_exit(127);  // the workbench died before prctl
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      // An exec failure reaches the error pipe and becomes a kLab line; Start has already
      // succeeded, and the run ends as exited with status 127.
      const char* why = std::strerror(errno);
      const char prefix[] = "exec lab: ";
      (void)!::write(STDERR_FILENO, prefix, sizeof prefix - 1);
      (void)!::write(STDERR_FILENO, why, std::strlen(why));
      (void)!::write(STDERR_FILENO, "\n", 1);
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Event running;
    running.kind = EventKind::kRun;
    running.runState = "running";
    running.detail = protocol;
    running.pid = pid;
    {
      std::lock_guard<std::mutex> lock(mutex);
      this->pid = pid;
      state = RunState::kRunning;
    }
    engine.Record(running);
    // The state is set before the promise is fulfilled, so State() reads kRunning as soon as Start
    // returns.
    started.set_value(pid);

    // A reader ends at end of file, which needs every write end closed, the parent's included, as
    // done just above.
    std::thread outReader([this, fd = out[0]] { ReadLines(fd, "stdout"); });
    std::thread errReader([this, fd = err[0]] { ReadLines(fd, "stderr"); });
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      this->pid = 0;  // reaped: the number may be reused, never signal it again
    }
    // Joining the readers first puts every line of the run before its end event.
    outReader.join();
    errReader.join();

    Event ended;
    ended.kind = EventKind::kRun;
    ended.detail = protocol;
    ended.pid = pid;
    if (WIFEXITED(status)) ended.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) ended.signal = WTERMSIG(status);
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A child killed by Stop ends as stopped; any other end, even by a signal, as exited.
      state = stopRequested ? RunState::kStopped : RunState::kExited;
      ended.runState = stopRequested ? "stopped" : "exited";
    }
    engine.Record(ended);
  }

  void Stop() {
    std::thread finishing;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (pid != 0) {
        stopRequested = true;
        ::kill(pid, SIGKILL);
      }
      // The thread is joined outside the lock because Run takes the same mutex after waitpid;
      // joining while holding it would never finish.
      finishing.swap(runThread);
    }
    if (finishing.joinable()) finishing.join();
  }

  Engine& engine;
  const LabRunnerOptions options;
  std::mutex startMutex;     // one Start, Restart or Stop at a time
  mutable std::mutex mutex;  // guards what follows
  RunState state = RunState::kIdle;
  std::string protocol;
  pid_t pid = 0;
  bool stopRequested = false;
  std::thread runThread;
};

LabRunner::LabRunner(Engine& engine, LabRunnerOptions options)
    : impl_(std::make_unique<Impl>(engine, std::move(options))) {}

LabRunner::~LabRunner() { Stop(); }

Error LabRunner::Start(const std::string& protocol) {
  std::lock_guard<std::mutex> starting(impl_->startMutex);
  // This ends and joins any earlier run, so runThread is free to be replaced below.
  impl_->Stop();
  impl_->engine.CloseAllLegs();
  if (::access(impl_->options.labPath.c_str(), X_OK) != 0) {
    return Error::New("start lab: " + impl_->options.labPath + ": " + std::strerror(errno));
  }
  std::promise<Result<pid_t>> started;
  std::future<Result<pid_t>> result = started.get_future();
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->protocol = protocol;
    impl_->stopRequested = false;
    impl_->runThread = std::thread(
        [this, protocol, p = std::move(started)]() mutable { impl_->Run(protocol, std::move(p)); });
  }
  Result<pid_t> pid = result.get();
  if (!pid.ok()) {
    // The run thread has already returned after reporting the error; this joins it, and with no
    // pid set nothing is killed.
    impl_->Stop();
    return pid.error().Wrap("start lab");
  }
  return Error();
}

// Restart does not take startMutex itself, so calling Start, which does, cannot deadlock on it.
Error LabRunner::Restart() {
  std::string protocol = Protocol();
  if (protocol.empty()) return Error::New("restart: no protocol has run yet");
  return Start(protocol);
}

void LabRunner::Stop() {
  std::lock_guard<std::mutex> starting(impl_->startMutex);
  impl_->Stop();
}

RunState LabRunner::State() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state;
}

std::string LabRunner::Protocol() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->protocol;
}

int64_t LabRunner::Pid() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->pid;
}

}  // namespace protolab::workbench
