/*
 * Holds the pending writes for one socket and drains them through a writer thread started in the
 * constructor, or through WriteNow on the caller's thread. writing_ makes sure only one of them
 * writes at a time, and the socket call runs with mutex_ released. Items leave from the front
 * only, so a held or delayed front blocks everything behind it. An end item closes the stream, and
 * a failed write marks the queue dead, after which the writer discards what reaches the front.
 * changed_ is notified on every change the writer may be waiting for.
 */
#include "workbench/engine/line_queue.h"

namespace protolab::workbench {

// writer_ is the last member declared, so its thread starts only after every other member is
// constructed.
LineQueue::LineQueue(LineStream& to) : to_(to), writer_([this] { WriteLoop(); }) {}

LineQueue::~LineQueue() { Shutdown(); }

bool LineQueue::Push(QueuedLine item) {
  if (!Queue(std::move(item))) return false;
  changed_.notify_all();
  return true;
}

bool LineQueue::Queue(QueuedLine item) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refused after a failure, an end or a shutdown, so the caller learns that the line will not go
  // out.
  if (!alive_ || stopping_) return false;
  items_.push_back(std::move(item));
  return true;
}

void LineQueue::WriteNow() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns quietly when someone else is writing or the front cannot go; the writer takes over
  // once the queue changes.
  if (stopping_ || writing_ || items_.empty() || items_.front().held) return;
  const auto now = std::chrono::steady_clock::now();
  const QueuedLine& front = items_.front();
  // Discarding after a failure, closing at an end item and waiting out a delay are all left to the
  // writer, which is woken here.
  if (!alive_ || front.end || now < front.notBefore) {  // the writer's business
    lock.unlock();
    changed_.notify_all();
    return;
  }
  std::string batch = TakeDue(now);
  writing_ = true;
  lock.unlock();
  // WriteSome may take only part of the batch, or none of it.
  Result<size_t> sent = to_.WriteSome(batch);
  lock.lock();
  writing_ = false;
  if (!sent.ok()) {
    alive_ = false;
  } else if (sent.value() < batch.size()) {
    QueuedLine rest;
    rest.text = batch.substr(sent.value());
    items_.push_front(std::move(rest));
  }
  const bool more = !items_.empty();
  lock.unlock();
  // The writer may have skipped work while writing_ was true, so it is woken.
  if (more) changed_.notify_all();  // the rest, or lines queued meanwhile
}

bool LineQueue::Alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_ && !stopping_;
}

bool LineQueue::Unhold(int64_t seq, const std::optional<std::string>& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only held items match, so a line that was already released cannot be found again.
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const QueuedLine& item) { return item.held && item.seq == seq; });
    if (it == items_.end()) return false;
    it->held = false;
    // New text replaces the queued bytes for an edited line.
    if (text) it->text = *text;
  }
  changed_.notify_all();
  return true;
}

std::optional<QueuedLine> LineQueue::TakeHeld(int64_t seq) {
  std::optional<QueuedLine> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const QueuedLine& item) { return item.held && item.seq == seq; });
    if (it == items_.end()) return std::nullopt;
    // The line is removed from the queue, which lets the lines behind it move.
    taken = std::move(*it);
    items_.erase(it);
  }
  changed_.notify_all();
  return taken;
}

std::vector<Event> LineQueue::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> held;
  for (const QueuedLine& item : items_) {
    // Only held items that carry the event as it arrived are listed.
    if (item.held && item.line) held.push_back(*item.line);
  }
  return held;
}

void LineQueue::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The writer thread cannot join itself. Otherwise the join waits for any write in progress to
  // return.
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

// Lines that are already waiting and due go out in one write; the writer
// never waits for more than it has.
void LineQueue::WriteLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Checked on every pass, so lines still queued are abandoned on shutdown.
    if (stopping_) return;
    // WriteNow notifies when it finishes, which ends this wait.
    if (writing_ || items_.empty() || items_.front().held) {
      changed_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < items_.front().notBefore) {
      // Wakes at the delay's end or on any change, then checks everything again from the top.
      changed_.wait_until(lock, items_.front().notBefore);
      continue;
    }
    if (!alive_) {  // the socket is gone: what is left is never written
      items_.pop_front();
      continue;
    }
    const bool end = items_.front().end;
    std::string batch;
    // An end item is popped alone, so the close comes only after every line before it has been
    // written.
    if (end) {
      items_.pop_front();
    } else {
      batch = TakeDue(now);
    }
    writing_ = true;
    lock.unlock();
    bool failed = false;
    if (end) {
      to_.Close();
    } else {
      // An Error converts to true when it holds a failure, as in the other checks that use Error.
      failed = static_cast<bool>(to_.Write(batch));
    }
    lock.lock();
    writing_ = false;
    // After a close or a failure, Push and Queue refuse, and the items that reach the front are
    // dropped.
    if (end || failed) alive_ = false;
  }
}

std::string LineQueue::TakeDue(std::chrono::steady_clock::time_point now) {
  // For example, with lines of 200 KiB and 100 KiB, the first goes alone and the second starts the
  // next batch. A 300 KiB line taken into an empty batch also goes alone.
  constexpr size_t kBatchBytes = 256 * 1024;  // bounds the copy; a longer line goes alone
  std::string batch;
  while (!items_.empty()) {
    QueuedLine& next = items_.front();
    if (next.held || next.end || now < next.notBefore) break;
    if (!batch.empty() && batch.size() + next.text.size() > kBatchBytes) break;
    if (batch.empty()) {
      // The first text is moved rather than copied.
      batch = std::move(next.text);
    } else {
      batch += next.text;
    }
    items_.pop_front();
  }
  return batch;
}

}  // namespace protolab::workbench
