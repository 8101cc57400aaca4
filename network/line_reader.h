// Cuts newline-terminated lines out of a socket's byte stream. One reader per
// connection for its whole life: bytes after a delimiter stay for the next line.
//
// Taking a line only advances an offset, and the unfinished rest moves to the
// front at most once per read, so a burst costs time linear in its size. The
// buffer grows with realloc, which the C library serves by remapping pages for
// large blocks, so a huge line is never held twice while it grows; once such a
// line has been used the buffer shrinks back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protolab::network {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line with its delimiter, as a view into the reader's buffer that
  // stays valid until the next call. End of input before a delimiter is the
  // error "EOF"; the unfinished line is dropped.
  Result<std::string_view> Next();

  // Like Next, as a copy.
  Result<std::string> ReadLine();

  // True when a whole line is already buffered, so that Next will not block.
  bool HasLine();

  // Says that the line Next returned is no longer needed: a buffer that grew
  // for a long line is given back now rather than at the next call.
  void DoneWithLine();

  size_t CapacityForTesting() const { return capacity_; }
  // Bytes moved to the front of the buffer so far; at most what was received.
  size_t BytesMovedForTesting() const { return moved_; }

 private:
  static constexpr size_t kInitialSize = 16 * 1024;
  static constexpr size_t kMinRead = 4096;
  static constexpr size_t kShrinkAbove = 256 * 1024;

  bool FindDelimiter();
  Error Fill();
  void Reset();

  int fd_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t begin_ = 0;    // first byte not yet handed out
  size_t end_ = 0;      // end of the received bytes
  size_t scanned_ = 0;  // [begin_, scanned_) holds no delimiter
  size_t lineEnd_ = 0;  // one past a found delimiter, or 0
  size_t moved_ = 0;
};

}  // namespace protolab::network
