/*
 * Serializes all log output and standard output through one process-wide mutex, so each line
 * reaches its descriptor, or the test sink, in one locked step. Print and Fatal format a whole
 * line into a string first. PrintParts builds an iovec list and writes it with writev, so large
 * parts are never joined. LogBatch collects formatted lines and writes them under a single lock
 * acquisition. The mutex, the sink and the standard logger are heap objects never freed, so they
 * stay usable while the process exits. Fatal takes the lock and never releases it.
 */
#include "base/log.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace protolab {
namespace {

std::mutex& OutputMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: used until _exit
  return *mutex;
}

std::function<void(std::string_view)>& Sink() {
  // Leaked like the mutex; while it holds no function, lines go to standard error.
  static auto* sink = new std::function<void(std::string_view)>;
  return *sink;
}

// write may take only part of the text, so the loop resumes after what was written and retries on
// EINTR.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void EmitLocked(std::string_view line) {
  // The sink replaces standard error entirely while set.
  if (Sink()) {
    Sink()(line);
  } else {
    WriteAll(STDERR_FILENO, line);
  }
}

// Writes the parts as one line with writev, resuming after partial writes.
void WritePartsLocked(std::vector<iovec> parts) {
  size_t next = 0;
  while (next < parts.size()) {
    // writev accepts at most IOV_MAX entries per call, so long part lists go out in chunks.
    const int count = static_cast<int>(std::min<size_t>(parts.size() - next, IOV_MAX));
    ssize_t n = ::writev(STDERR_FILENO, parts.data() + next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    // Skips parts written in full, then trims the partly written one. With parts of 10 and 5 bytes
    // and n = 12, the first is dropped, n becomes 2, and the second resumes with 3 bytes left.
    while (next < parts.size() && static_cast<size_t>(n) >= parts[next].iov_len) {
      n -= static_cast<ssize_t>(parts[next].iov_len);
      ++next;
    }
    if (next < parts.size()) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + n;
      parts[next].iov_len -= static_cast<size_t>(n);
    }
  }
}

// "YYYY/MM/DD HH:MM:SS " of the current local time. The text changes once a
// second, so each thread keeps the last one instead of converting every time.
void AppendStamp(std::string& out) {
  // thread_local, so the cache needs no lock and each thread converts at most once per second.
  thread_local std::time_t cachedSecond = -1;
  thread_local char cached[32];
  thread_local int cachedLength = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    std::tm local{};
    localtime_r(&now, &local);
    // snprintf's return is the text length, 20 characters for a four-digit year.
    cachedLength =
        std::snprintf(cached, sizeof cached, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    cachedSecond = now;
  }
  out.append(cached, static_cast<size_t>(cachedLength));
}

void AppendLine(std::string& out, std::string_view prefix, std::string_view message) {
  out += prefix;
  AppendStamp(out);
  out += message;
  // An empty message still ends its line.
  if (message.empty() || message.back() != '\n') out += '\n';
}

void Emit(std::string_view line) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  EmitLocked(line);
}

// Called with the output lock held; keeping it to the end keeps every other thread's line from
// being cut off or written after the fatal one.
[[noreturn]] void ExitLocked(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

std::string FormatLogLine(std::string_view prefix, std::string_view message) {
  std::string line;
  // 21 leaves room for the 20-character stamp and the newline.
  line.reserve(prefix.size() + 21 + message.size());
  AppendLine(line, prefix, message);
  return line;
}

void Logger::Print(std::string_view message) const { Emit(FormatLogLine(prefix_, message)); }

void Logger::PrintParts(std::initializer_list<std::string_view> parts) const {
  std::string head(prefix_);
  AppendStamp(head);
  std::vector<iovec> iov;
  iov.push_back({head.data(), head.size()});
  std::string_view last;
  for (std::string_view part : parts) {
    // Empty parts are skipped, so last is the last non-empty part; the parts' bytes must stay
    // alive until the write below finishes.
    if (part.empty()) continue;
    iov.push_back({const_cast<char*>(part.data()), part.size()});
    last = part;
  }
  // A local is enough since its address is used only before this function returns.
  char newline = '\n';
  if (last.empty() || last.back() != '\n') iov.push_back({&newline, 1});
  std::lock_guard<std::mutex> lock(OutputMutex());
  if (Sink()) {
    std::string line;
    // The sink gets the parts joined into one line.
    for (const iovec& v : iov) line.append(static_cast<const char*>(v.iov_base), v.iov_len);
    Sink()(line);
    return;
  }
  WritePartsLocked(std::move(iov));
}

void LogBatch::Add(const Logger& logger, std::string_view message) {
  AppendLine(text_, logger.Prefix(), message);
  ends_.push_back(text_.size());
}

void LogBatch::Flush() {
  if (ends_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(OutputMutex());
    if (Sink()) {
      size_t begin = 0;
      for (size_t end : ends_) {
        // Each line reaches the sink separately, which is why ends_ records the boundaries.
        Sink()(std::string_view(text_).substr(begin, end - begin));
        begin = end;
      }
    } else {
      // Without a sink the whole batch goes out through one WriteAll.
      WriteAll(STDERR_FILENO, text_);
    }
  }
  text_.clear();
  ends_.clear();
  constexpr size_t kKeptCapacity = 1 << 16;  // what a burst usually needs
  // Releases a buffer grown by an unusual burst; smaller ones are kept for reuse.
  if (text_.capacity() > kKeptCapacity) std::string().swap(text_);
}

void Logger::Fatal(std::string_view message) const {
  const std::string line = FormatLogLine(prefix_, message);
  // Locked without a guard, so the lock is never released and no other thread writes after the
  // fatal line.
  OutputMutex().lock();
  EmitLocked(line);
  ExitLocked(1);
}

const Logger& StandardLogger() {
  static const auto* logger = new Logger("");
  return *logger;
}

void WriteStdout(std::string_view text) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  WriteAll(STDOUT_FILENO, text);
}

// Goes to the sink when one is set, and adds no stamp or newline.
void WriteStderr(std::string_view text) { Emit(text); }

void SetLogSinkForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  Sink() = std::move(sink);
}

}  // namespace protolab
