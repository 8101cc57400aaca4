/*
 * Wraps a connected loopback descriptor so a test can send bytes and wait on what comes back. When
 * reading, a thread appends each received chunk to received_ under mutex_ and wakes changed_; a
 * zero or failed recv sets ended_ and ends the thread. Waits test a predicate over received_ and
 * ended_ under that lock. FakeRelay accepts on a kernel-chosen port from its own thread and wraps
 * each accepted descriptor in a reading RawSocket.
 */
#include "support/raw_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace protolab::testing {

RawSocket::RawSocket(int fd, bool read) : fd_(fd) {
  if (!read) return;
  reader_ = std::thread([this] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        changed_.notify_all();
        return;
      }
      received_.append(buffer, static_cast<size_t>(n));
      changed_.notify_all();
    }
  });
}

// Shutting down first makes a reader blocked in recv return, so the join can finish; the
// descriptor is closed only after the join.
RawSocket::~RawSocket() {
  ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

std::unique_ptr<RawSocket> RawSocket::Dial(int64_t port, bool read) {
  Result<int> fd = network::DialLocal(port);
  if (!fd.ok()) std::abort();
  return std::make_unique<RawSocket>(fd.value(), read);
}

void RawSocket::Send(std::string_view bytes) { (void)network::WriteAll(fd_, bytes); }

void RawSocket::ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

bool RawSocket::WaitFor(const std::function<bool(const std::string&, bool)>& done,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(received_, ended_); });
}

// Stops at an exact match or at the end of the stream, then checks equality again, so a peer that
// hangs up early fails at once rather than at the timeout.
bool RawSocket::WaitReceived(const std::string& exact, std::chrono::milliseconds timeout) {
  return WaitFor([&](const std::string& r, bool ended) { return r == exact || ended; }, timeout) &&
         Received() == exact;
}

bool RawSocket::WaitEnded(std::chrono::milliseconds timeout) {
  return WaitFor([](const std::string&, bool ended) { return ended; }, timeout);
}

std::string RawSocket::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

FakeRelay::FakeRelay() {
  Result<network::Listener> listener = network::Listener::OpenOn("127.0.0.1", 0);
  if (!listener.ok()) std::abort();
  listener_ = std::move(listener).value();
  port_ = listener_.Port();
  acceptor_ = std::thread([this] {
    for (;;) {
      Result<int> fd = listener_.Accept();
      if (!fd.ok()) return;
      std::lock_guard<std::mutex> lock(mutex_);
      connections_.push_back(std::make_unique<RawSocket>(fd.value()));
      changed_.notify_all();
    }
  });
}

FakeRelay::~FakeRelay() {
  listener_.Shutdown();
  acceptor_.join();
  listener_.Close();
}

RawSocket* FakeRelay::WaitConnection(size_t index, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return connections_.size() > index; })) {
    return nullptr;
  }
  return connections_[index].get();
}

}  // namespace protolab::testing
