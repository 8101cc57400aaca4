#include "workbench/engine/line_queue.h"

namespace protolab::workbench {

LineQueue::LineQueue(LineStream& to) : to_(to), writer_([this] { WriteLoop(); }) {}

LineQueue::~LineQueue() { Shutdown(); }

bool LineQueue::Push(QueuedLine item) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!alive_ || stopping_) return false;
    items_.push_back(std::move(item));
  }
  changed_.notify_all();
  return true;
}

bool LineQueue::Alive() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_ && !stopping_;
}

bool LineQueue::Unhold(int64_t seq, const std::optional<std::string>& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(items_.begin(), items_.end(),
                           [&](const QueuedLine& item) { return item.held && item.seq == seq; });
    if (it == items_.end()) return false;
    it->held = false;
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
  if (writer_.joinable() && writer_.get_id() != std::this_thread::get_id()) writer_.join();
}

// Lines that are already waiting and due go out in one write; the writer
// never waits for more than it has.
void LineQueue::WriteLoop() {
  constexpr size_t kBatchBytes = 256 * 1024;  // bounds the copy; a longer line goes alone
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (items_.empty() || items_.front().held) {
      changed_.wait(lock);
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < items_.front().notBefore) {
      changed_.wait_until(lock, items_.front().notBefore);
      continue;
    }
    if (!alive_) {  // the socket is gone: what is left is never written
      items_.pop_front();
      continue;
    }
    QueuedLine first = std::move(items_.front());
    items_.pop_front();
    const bool end = first.end;
    batch.clear();
    if (!end) {
      size_t bytes = first.text.size();
      while (!items_.empty()) {
        const QueuedLine& next = items_.front();
        if (next.held || next.end || now < next.notBefore) break;
        bytes += next.text.size();
        if (bytes > kBatchBytes) break;
        if (batch.empty()) batch = first.text;
        batch += next.text;
        items_.pop_front();
      }
    }
    lock.unlock();
    bool failed = false;
    if (end) {
      to_.Close();
    } else {
      failed = static_cast<bool>(to_.Write(batch.empty() ? first.text : batch));
    }
    lock.lock();
    if (end || failed) alive_ = false;
  }
}

}  // namespace protolab::workbench
