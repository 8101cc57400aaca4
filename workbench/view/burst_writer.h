// Rows for a stream, kept as their events while a burst is shown, then
// formatted and written in one write and flush when the burst ends (Flush),
// so that a burst costs one write instead of one per row, and showing an
// event costs the thread that publishes it no more than keeping a pointer.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "workbench/engine/event.h"

namespace protolab::workbench {

class BurstWriter {
 public:
  using Format = std::function<void(std::string& out, const Event& event)>;

  BurstWriter(std::FILE* out, Format format) : out_(out), format_(std::move(format)) {}
  ~BurstWriter() { Flush(); }
  BurstWriter(const BurstWriter&) = delete;
  BurstWriter& operator=(const BurstWriter&) = delete;

  // Events from several threads keep the order they were appended in. A
  // backlog this large waits for the thread writing: the stream sets the pace.
  void Append(std::shared_ptr<const Event> event);

  // Formats and writes everything appended so far. When another thread is
  // writing, it writes this too before it stops, and the caller goes on at
  // once: one thread's write never holds up another's lines.
  void Flush();

 private:
  static constexpr size_t kBacklog = 8192;  // events; about a megabyte of rows

  std::FILE* out_;
  const Format format_;
  std::mutex mutex_;  // guards pending_ and writing_; never held while writing
  std::condition_variable written_;
  std::vector<std::shared_ptr<const Event>> pending_;
  bool writing_ = false;
  // The writing thread's.
  std::vector<std::shared_ptr<const Event>> burst_;
  std::string text_;
};

}  // namespace protolab::workbench
