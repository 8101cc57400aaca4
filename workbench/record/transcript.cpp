/*
 * Opens a file for writing, truncating what it held, and writes each event as one JSON line,
 * serialized by a mutex.
 */
#include "workbench/record/transcript.h"

#include <cerrno>
#include <cstring>

#include "workbench/engine/event_json.h"

namespace protolab::workbench {

Result<std::unique_ptr<Transcript>> Transcript::Open(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return Error::New("transcript " + path + ": " + std::strerror(errno));
  return std::unique_ptr<Transcript>(new Transcript(file));
}

Transcript::~Transcript() { std::fclose(file_); }

void Transcript::Write(const Event& event) {
  // The line is formatted before locking, so only the write and the flush hold the mutex.
  const std::string line = DumpJson(EventToJson(event)) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

}  // namespace protolab::workbench
