#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

namespace protolab {
namespace {

std::mutex& OutputMutex() {
  static auto* mutex = new std::mutex;  // never destroyed: used until _exit
  return *mutex;
}

std::function<void(std::string_view)>& Sink() {
  static auto* sink = new std::function<void(std::string_view)>;
  return *sink;
}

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
  if (Sink()) {
    Sink()(line);
  } else {
    WriteAll(STDERR_FILENO, line);
  }
}

void Emit(std::string_view line) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  EmitLocked(line);
}

// Called with the output lock held; keeping it to the end keeps every other thread's line from
// being cut off or written after the fatal one.
[[noreturn]] void ExitLocked(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

std::string FormatLogLine(std::string_view prefix, std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(prefix);
  line += stamp;
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  return line;
}

void Logger::Print(std::string_view message) const { Emit(FormatLogLine(prefix_, message)); }

void Logger::Fatal(std::string_view message) const {
  const std::string line = FormatLogLine(prefix_, message);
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

void WriteStderr(std::string_view text) { Emit(text); }

void SetLogSinkForTesting(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  Sink() = std::move(sink);
}

}  // namespace protolab
