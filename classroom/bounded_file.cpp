/*
 * Reads a file through a descriptor in 4096-byte chunks, appending each to the result and giving
 * up as soon as the total passes the limit, so at most maxBytes plus one chunk is ever read; a
 * file of exactly maxBytes is accepted.
 */
#include "classroom/bounded_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace protolab::classroom {

Result<std::string> ReadFileUpTo(const std::string& path, size_t maxBytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New(std::string("cannot read the file: ") + std::strerror(errno));
  std::string contents;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved before close, which may change it.
      const int error = errno;
      ::close(fd);
      return Error::New(std::string("cannot read the file: ") + std::strerror(error));
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    if (contents.size() > maxBytes) {
      ::close(fd);
      return Error::New("want at most " + std::to_string(maxBytes) + " bytes");
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace protolab::classroom
