/*
 * Keeps received bytes in one malloc'd buffer, where [begin_, end_) is the unread data. Next
 * searches for MsgDelim from where the last search stopped and calls Fill until a whole line is
 * buffered; it then hands out a view and advances begin_. Fill compacts the unread tail to the
 * front and doubles the buffer when fewer than kMinRead bytes are free. On EOF or a read error it
 * drops all buffered data.
 */
#include "network/line_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "network/message.h"

namespace protolab::network {

LineReader::~LineReader() { std::free(data_); }

bool LineReader::FindDelimiter() {
  if (lineEnd_ != 0) return true;
  const size_t from = std::max(begin_, scanned_);
  const void* hit = std::memchr(data_ + from, MsgDelim, end_ - from);
  if (hit == nullptr) {
    scanned_ = end_;
    return false;
  }
  lineEnd_ = static_cast<size_t>(static_cast<const char*>(hit) - data_) + 1;
  return true;
}

bool LineReader::HasLine() { return data_ != nullptr && FindDelimiter(); }

void LineReader::DoneWithLine() {
  const size_t rest = end_ - begin_;
  // Shrinks only a buffer over 256 KiB whose leftover fits in 8 KiB: 100 leftover bytes in a 512
  // KiB buffer move to a new 16 KiB one, while 9000 leftover bytes stay where they are.
  if (capacity_ <= kShrinkAbove || rest > kInitialSize / 2) return;
  char* smaller = static_cast<char*>(std::malloc(kInitialSize));
  if (smaller == nullptr) return;  // keep the large buffer rather than fail
  std::memcpy(smaller, data_ + begin_, rest);
  moved_ += rest;
  std::free(data_);
  data_ = smaller;
  capacity_ = kInitialSize;
  scanned_ = scanned_ > begin_ ? scanned_ - begin_ : 0;
  if (lineEnd_ != 0) lineEnd_ -= begin_;
  end_ = rest;
  begin_ = 0;
}

void LineReader::Reset() {
  begin_ = end_ = scanned_ = lineEnd_ = 0;
  DoneWithLine();
}

// Reads once more from the socket into the free end of the buffer, first
// moving the unfinished line to the front and growing when little room is left.
Error LineReader::Fill() {
  if (begin_ > 0) {
    std::memmove(data_, data_ + begin_, end_ - begin_);
    moved_ += end_ - begin_;
    end_ -= begin_;
    scanned_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ - end_ < kMinRead) {
    // The buffer starts at 16 KiB and doubles after that: 0, then 16384, then 32768.
    const size_t grown = std::max(kInitialSize, capacity_ * 2);
    char* bigger = static_cast<char*>(std::realloc(data_, grown));
    if (bigger == nullptr) return Error::New(std::string("read: ") + std::strerror(ENOMEM));
    data_ = bigger;
    capacity_ = grown;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, data_ + end_, capacity_ - end_, 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    end_ += static_cast<size_t>(n);
    return Error();
  }
  // errno is saved first because Reset may call free and malloc.
  const int err = errno;
  Reset();
  if (n == 0) return Error::New("EOF");
  return Error::New(std::string("read: ") + std::strerror(err));
}

Result<std::string_view> LineReader::Next() {
  // Releases the previous line first, so any view returned earlier is invalid from here on.
  DoneWithLine();
  while (data_ == nullptr || !FindDelimiter()) {
    if (Error err = Fill()) return err;
  }
  const std::string_view line(data_ + begin_, lineEnd_ - begin_);
  begin_ = scanned_ = lineEnd_;
  lineEnd_ = 0;
  return line;
}

Result<std::string> LineReader::ReadLine() {
  Result<std::string_view> line = Next();
  if (!line.ok()) return line.error();
  std::string copy(line.value());
  DoneWithLine();
  return copy;
}

}  // namespace protolab::network
