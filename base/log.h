// Loggers of the lab: every line is "<prefix>YYYY/MM/DD HH:MM:SS <message>\n",
// written to standard error in one piece so that lines of different threads
// never interleave.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace protolab {

class Logger {
 public:
  explicit Logger(std::string prefix = "") : prefix_(std::move(prefix)) {}

  // Writes one line; a newline is added only if the message lacks one.
  void Print(std::string_view message) const;

  // Writes the line like Print, then ends the process with status 1 at once:
  // standard output and error are flushed, and no static destructor runs
  // under the threads that still use them.
  [[noreturn]] void Fatal(std::string_view message) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// The logger without prefix, used by the launcher and for end-state lines.
const Logger& StandardLogger();

// Formats the line as a logger writes it, at the current local time.
std::string FormatLogLine(std::string_view prefix, std::string_view message);

// Write a text to standard output or standard error at once, unbuffered.
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Tests route log lines elsewhere; an empty function restores standard error.
void SetLogSinkForTesting(std::function<void(std::string_view)> sink);

}  // namespace protolab
