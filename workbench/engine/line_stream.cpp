/*
 * Buffered line reading and writing over a socket descriptor that the object owns. ReadLine
 * searches only the unscanned bytes for the delimiter, hands out lines by advancing start_,
 * compacts or grows the buffer only when it is full, and receives more. At the end of the stream
 * it returns the unterminated tail once, then "EOF". Close shuts the socket down, while the
 * descriptor itself is closed only by the destructor.
 */
#include "workbench/engine/line_stream.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "network/message.h"
#include "network/socket.h"

namespace protolab::workbench {

namespace {
constexpr size_t kChunk = 16384;  // the first read; the buffer doubles for longer lines
}

LineStream::LineStream(int fd) : fd_(fd), peer_(network::PeerAddress(fd)) {}

LineStream::~LineStream() { ::close(fd_); }

Result<std::string> LineStream::ReadLine() {
  for (;;) {
    // The search starts at scanned_, so bytes already known to hold no delimiter are not searched
    // again.
    const char* begin = buffer_.data() + std::max(start_, scanned_);
    const void* found = std::memchr(begin, network::MsgDelim, buffer_.data() + end_ - begin);
    if (found != nullptr) {
      const size_t next = static_cast<size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
      std::string line(buffer_, start_, next - start_);
      // scanned_ moves with start_ because everything before next has now been handed out.
      start_ = scanned_ = next;
      return line;
    }
    if (ended_) {
      // The tail is returned once, after which the same check gives "EOF".
      if (start_ == end_) return Error::New("EOF");
      std::string tail(buffer_, start_, end_ - start_);
      start_ = scanned_ = end_;
      return tail;
    }
    scanned_ = end_;
    if (end_ == buffer_.size()) {
      if (start_ > 0) {  // room at the front: move the partial line there
        buffer_.erase(0, start_);
        // Resizing to capacity reuses the room freed by erase: with a 16384-byte buffer and start_
        // at 10000, 6384 bytes move and 10000 bytes are free again.
        buffer_.resize(buffer_.capacity());
        end_ -= start_;
        scanned_ -= start_;
        start_ = 0;
      }
      // The buffer grows only when compaction freed nothing: 16384 bytes first, then 32768, and so
      // on.
      if (end_ == buffer_.size()) buffer_.resize(std::max(kChunk, 2 * buffer_.size()));
    }
    ssize_t n;
    do {
      n = ::recv(fd_, buffer_.data() + end_, buffer_.size() - end_, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
    } else if (n == 0) {
      ended_ = true;
    } else {
      const int err = errno;
      ended_ = true;
      // What arrived before the failure is still passed on.
      if (start_ == end_) return Error::New(std::string("read: ") + std::strerror(err));
    }
  }
}

bool LineStream::HasLine() {
  if (ended_) return true;
  const char* begin = buffer_.data() + std::max(start_, scanned_);
  const char* end = buffer_.data() + end_;
  if (std::memchr(begin, network::MsgDelim, end - begin) != nullptr) return true;
  // HasLine also advances scanned_, which shortens the next search in ReadLine.
  scanned_ = end_;  // no delimiter up to here: the next search starts after it
  return false;
}

Error LineStream::Write(std::string_view line) {
  if (closed_) return Error::New("closed");
  return network::WriteAll(fd_, line);
}

Result<size_t> LineStream::WriteSome(std::string_view bytes) {
  if (closed_) return Error::New("closed");
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps send from blocking, and MSG_NOSIGNAL turns a closed peer into an error
    // instead of SIGPIPE.
    n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<size_t>(n);
  // A full socket buffer is not an error: it simply took 0 bytes.
  if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
  return Error::New(std::string("write: ") + std::strerror(errno));
}

void LineStream::Close() {
  closed_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace protolab::workbench
