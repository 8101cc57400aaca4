// Cuts newline-terminated lines out of a socket's byte stream. One reader per
// connection for its whole life: bytes after a delimiter stay for the next line.
#pragma once

#include <string>

#include "base/error.h"

namespace protolab::network {

class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) { buffer_.reserve(kInitialSize); }

  // The next line with its delimiter. End of input before a delimiter is the
  // error "EOF"; the unfinished line is dropped.
  Result<std::string> ReadLine();

 private:
  static constexpr size_t kInitialSize = 4096;

  int fd_;
  std::string buffer_;
  size_t scanned_ = 0;  // bytes of buffer_ known to hold no delimiter
};

}  // namespace protolab::network
