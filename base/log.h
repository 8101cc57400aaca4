// Loggers of the lab: every line is "<prefix>YYYY/MM/DD HH:MM:SS <message>\n",
// written to standard error in one piece so that lines of different threads
// never interleave.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace protolab {

class Logger {
 public:
  explicit Logger(std::string prefix = "") : prefix_(std::move(prefix)) {}

  // Writes one line; a newline is added only if the message lacks one.
  void Print(std::string_view message) const;

  // Writes one line whose message is the parts joined, without copying them
  // into one buffer first (for messages of any size).
  void PrintParts(std::initializer_list<std::string_view> parts) const;

  // Writes the line like Print, then ends the process with status 1 at once:
  // standard output and error are flushed, and no static destructor runs
  // under the threads that still use them.
  [[noreturn]] void Fatal(std::string_view message) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

// Log lines gathered and written together with one write, each line exactly as
// Print would write it. A thread that handles a burst logs it with one system
// call instead of one per line; lines of other threads still interleave only
// between whole lines.
class LogBatch {
 public:
  // Formats the line now (date and time of this moment); nothing is written yet.
  void Add(const Logger& logger, std::string_view message);
  void Flush();
  bool Empty() const { return ends_.empty(); }
  size_t Bytes() const { return text_.size(); }

 private:
  std::string text_;
  std::vector<size_t> ends_;  // where each line ends in text_, for the test sink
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
