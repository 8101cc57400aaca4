#include "support/ports.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace protolab::testing {
namespace {

// Test ports come from below the kernel's ephemeral range, so that no
// outgoing connection of any process takes one by chance between our check
// and the lab's bind.
constexpr int kFirst = 10000, kLast = 32767;

// Test processes run in parallel; each claims a port by a write lock on the
// port's byte of one shared file. The lock lives as long as the process and
// dies with it, however it ends.
int LockFile() {
  static const int fd = [] {
    const int opened = ::open("/tmp/protolab-test-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (opened < 0) {
      std::perror("open /tmp/protolab-test-ports.lock");
      std::abort();
    }
    return opened;  // never closed: closing any descriptor of the file drops every lock
  }();
  return fd;
}

bool Claim(int port) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = port;
  lock.l_len = 1;
  return ::fcntl(LockFile(), F_SETLK, &lock) == 0;
}

// Whether nothing listens or is bound on the port at the loopback address.
bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

int FreePort() {
  static std::mutex mutex;
  static std::set<int> given;  // fcntl locks are per process: threads share them
  static int next = kFirst + static_cast<int>(::getpid()) % (kLast - kFirst);
  std::lock_guard<std::mutex> lock(mutex);
  for (int tried = 0; tried <= kLast - kFirst; ++tried) {
    const int port = next;
    next = next == kLast ? kFirst : next + 1;
    if (given.count(port) != 0 || !Claim(port) || !Bindable(port)) continue;
    given.insert(port);
    return port;
  }
  std::fprintf(stderr, "no free test port in %d-%d\n", kFirst, kLast);
  std::abort();
}

}  // namespace protolab::testing
