#include "network/line_reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "network/message.h"

namespace protolab::network {

Result<std::string> LineReader::ReadLine() {
  for (;;) {
    const size_t end = buffer_.find(MsgDelim, scanned_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      scanned_ = 0;
      return line;
    }
    scanned_ = buffer_.size();
    const size_t old = buffer_.size();
    const size_t chunk = std::max(kInitialSize, old);  // grow geometrically for long lines
    buffer_.resize(old + chunk);
    ssize_t n;
    do {
      n = ::recv(fd_, buffer_.data() + old, chunk, 0);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) {
      buffer_.clear();
      scanned_ = 0;
      return Error::New("EOF");
    }
    if (n < 0) {
      const int err = errno;
      buffer_.clear();
      scanned_ = 0;
      return Error::New(std::string("read: ") + std::strerror(err));
    }
  }
}

}  // namespace protolab::network
