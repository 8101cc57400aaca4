// The transcript: one JSON object per event (JSON Lines), each written and
// flushed as it happens, so that a run is kept even if the process dies.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "workbench/engine/event.h"

namespace protolab::workbench {

class Transcript {
 public:
  static Result<std::unique_ptr<Transcript>> Open(const std::string& path);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  void Write(const Event& event);

 private:
  explicit Transcript(std::FILE* file) : file_(file) {}
  std::FILE* file_;
  std::mutex mutex_;
};

}  // namespace protolab::workbench
