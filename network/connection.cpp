/*
 * Owns one socket descriptor. WriteLine holds a mutex for the whole write so concurrent lines
 * never interleave, Close only shuts the socket down, and the descriptor is closed in the
 * destructor.
 */
#include "network/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include "network/socket.h"

namespace protolab::network {

Connection::Connection(int fd) : fd_(fd), reader_(fd), peer_(network::PeerAddress(fd)) {}

Connection::~Connection() { ::close(fd_); }

Error Connection::WriteLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(writeMutex_);
  return WriteAll(fd_, line);
}

void Connection::Close() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace protolab::network
