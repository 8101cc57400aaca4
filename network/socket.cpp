#include "network/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace protolab::network {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string AddressText(const sockaddr_storage& addr) {
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return "unknown";
}

bool ValidPort(int64_t port) { return port >= 0 && port <= 65535; }

// Fills addr from a numeric IPv4 or IPv6 text; false if it is neither.
bool MakeAddress(const std::string& host, int64_t port, sockaddr_storage& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  auto& in = reinterpret_cast<sockaddr_in&>(addr);
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
  if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

std::string HostPort(const std::string& host, int64_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<int> ListenOn(const std::string& host, int64_t port) {
  const std::string where = "listen tcp " + HostPort(host, port) + ": ";
  sockaddr_storage addr;
  socklen_t len;
  if (!MakeAddress(host, port, addr, len)) return Error::New(where + "not a numeric IP address");
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::New(where + ErrnoText(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (addr.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(fd, SOMAXCONN) < 0) {
    const int err = errno;
    ::close(fd);
    return Error::New(where + ErrnoText(err));
  }
  return fd;
}

}  // namespace

Result<Listener> Listener::Open(int64_t port) {
  if (!ValidPort(port)) {
    return Error::New("listen tcp :" + std::to_string(port) + ": invalid port");
  }
  Listener listener;
  const char* configured = std::getenv("PROTOLAB_LISTEN_ADDRESS");
  if (configured != nullptr && *configured != '\0') {
    Result<int> fd = ListenOn(configured, port);
    if (!fd.ok()) return fd.error();
    listener.fds_.push_back(fd.value());
    return listener;
  }
  Result<int> v4 = ListenOn("127.0.0.1", port);
  if (!v4.ok()) return v4.error();
  listener.fds_.push_back(v4.value());
  int64_t v6Port = port;
  if (port == 0) {
    // Port 0 asks for any free port: use the same one on ::1.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(v4.value(), reinterpret_cast<sockaddr*>(&bound), &len);
    v6Port = ntohs(bound.sin_port);
  }
  Result<int> v6 = ListenOn("::1", v6Port);
  if (v6.ok()) listener.fds_.push_back(v6.value());
  // Without IPv6 on the host, the IPv4 loopback alone serves.
  return listener;
}

Result<Listener> Listener::OpenOn(const std::string& host, int64_t port) {
  if (!ValidPort(port)) {
    return Error::New("listen tcp " + HostPort(host, port) + ": invalid port");
  }
  Result<int> fd = ListenOn(host, port);
  if (!fd.ok()) return fd.error();
  Listener listener;
  listener.fds_.push_back(fd.value());
  return listener;
}

int64_t Listener::Port() const {
  if (fds_.empty()) return 0;
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fds_.front(), reinterpret_cast<sockaddr*>(&bound), &len) < 0) return 0;
  if (bound.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

Result<int> Listener::Accept() const {
  std::vector<pollfd> polls;
  for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
  for (;;) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Error::New("poll: " + ErrnoText(errno));
    }
    for (const pollfd& p : polls) {
      if (p.revents == 0) continue;
      const int fd = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) return fd;
      const int err = errno;
      // A connection that vanished before accept is not the listener's fault.
      if (err == EINTR || err == EAGAIN || err == ECONNABORTED || err == EPROTO) continue;
      return Error::New("accept tcp: " + ErrnoText(err));
    }
  }
}

void Listener::Shutdown() const {
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

void Listener::Close() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

Result<int> DialLocal(int64_t port) {
  if (!ValidPort(port)) {
    return Error::New("dial tcp: address " + std::to_string(port) + ": invalid port");
  }
  std::string firstError;
  for (const char* host : {"127.0.0.1", "::1"}) {
    sockaddr_storage addr;
    socklen_t len;
    MakeAddress(host, port, addr, len);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = 0;
    if (fd < 0) {
      err = errno;
    } else {
      int rc;
      do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      } while (rc < 0 && errno == EINTR);
      if (rc == 0) return fd;
      err = errno;
      ::close(fd);
    }
    if (firstError.empty()) {
      firstError = "dial tcp " + HostPort(host, port) + ": connect: " + ErrnoText(err);
    }
  }
  return Error::New(firstError);
}

std::string PeerAddress(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) return "unknown";
  return AddressText(addr);
}

Error WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::New("write: " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Error();
}

}  // namespace protolab::network
