#include "workbench/engine/line_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/message.h"
#include "network/socket.h"

namespace protolab::workbench {

namespace {
constexpr size_t kChunk = 4096;
}

LineStream::LineStream(int fd) : fd_(fd), peer_(network::PeerAddress(fd)) {}

LineStream::~LineStream() { ::close(fd_); }

Result<std::string> LineStream::ReadLine() {
  for (;;) {
    const size_t end = buffer_.find(network::MsgDelim, scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      return line;
    }
    if (ended_) {
      if (buffer_.empty()) return Error::New("EOF");
      std::string tail;
      tail.swap(buffer_);
      scanned_ = 0;
      return tail;
    }
    scanned_ = buffer_.size();
    const size_t old = buffer_.size();
    const size_t chunk = std::max(kChunk, old);  // geometric growth for long lines
    buffer_.resize(old + chunk);
    ssize_t n;
    do {
      n = ::recv(fd_, buffer_.data() + old, chunk, 0);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) {
      ended_ = true;
    } else if (n < 0) {
      const int err = errno;
      ended_ = true;
      // What arrived before the failure is still passed on.
      if (buffer_.empty()) return Error::New(std::string("read: ") + std::strerror(err));
    }
  }
}

Error LineStream::Write(std::string_view line) {
  if (closed_) return Error::New("closed");
  return network::WriteAll(fd_, line);
}

void LineStream::Close() {
  closed_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace protolab::workbench
