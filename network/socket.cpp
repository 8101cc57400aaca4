/*
 * Wraps POSIX sockets behind Result and Error values. Listener::Open asks BindsFor which addresses
 * to bind for the configured address and opens each one with ListenOn; an optional IPv6 loopback
 * is allowed to fail without error. Accept polls all of the listener's sockets and accepts on
 * whichever one is readable. DialLocal tries the IPv4 loopback before the IPv6 one and reports the
 * first failure. Connect, AddressText and WriteAll deal with EINTR, address families and SIGPIPE,
 * so callers see plain errors.
 */
#include "network/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace protolab::network {
namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

std::string AddressText(const sockaddr_storage& addr) {
  // INET6_ADDRSTRLEN fits both text forms, and starting empty means a failed inet_ntop leaves an
  // empty host.
  char host[INET6_ADDRSTRLEN] = "";
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      // An IPv4 peer of a dual-stack socket is still an IPv4 peer.
      inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], host, sizeof host);
      return std::string(host) + ":" + std::to_string(ntohs(in6.sin6_port));
    }
    inet_ntop(AF_INET6, &in6.sin6_addr, host, sizeof host);
    // IPv6 hosts are bracketed so their colons stay apart from the port's.
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return "unknown";
}

// Connects a blocking socket; 0 or the errno. A connect interrupted by a
// signal goes on in the background and must not be restarted: wait until the
// socket is writable, then its SO_ERROR is the outcome.
int Connect(int fd, const sockaddr* addr, socklen_t len) {
  if (::connect(fd, addr, len) == 0) return 0;
  if (errno != EINTR) return errno;
  pollfd p{fd, POLLOUT, 0};
  // poll is retried on EINTR, and its negative timeout waits without limit.
  while (::poll(&p, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int err = 0;
  socklen_t errLen = sizeof err;
  // SO_ERROR holds the connect's final result: 0 on success, otherwise its errno.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) < 0) return errno;
  return err;
}

// Port 0 passes because it asks the kernel to pick any free port.
bool ValidPort(int64_t port) { return port >= 0 && port <= 65535; }

// Fills addr from a numeric IPv4 or IPv6 text; false if it is neither.
bool MakeAddress(const std::string& host, int64_t port, sockaddr_storage& addr, socklen_t& len) {
  // Zeroing also leaves ss_family at 0 when neither form parses, and unused IPv6 fields at 0.
  std::memset(&addr, 0, sizeof addr);
  auto& in = reinterpret_cast<sockaddr_in&>(addr);
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    // A port outside 0..65535 would wrap in this cast; every caller checks ValidPort first or
    // passes 0.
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

Result<int> ListenOn(const std::string& host, int64_t port, bool v6only) {
  const std::string where = "listen tcp " + HostPort(host, port) + ": ";
  sockaddr_storage addr;
  socklen_t len;
  if (!MakeAddress(host, port, addr, len)) return Error::New(where + "not a numeric IP address");
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::New(where + ErrnoText(errno));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (addr.ss_family == AF_INET6) {
    // The option is set explicitly either way; when it is cleared, the IPv6 socket also accepts
    // IPv4-mapped connections.
    const int only = v6only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) < 0 || ::listen(fd, SOMAXCONN) < 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    return Error::New(where + ErrnoText(err));
  }
  return fd;
}

int BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  // If getsockname fails, bound stays zeroed, falls to the IPv6 branch and yields 0.
  return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port)
                                    : ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
}

struct Bind {
  std::string host;
  bool required;  // an optional one is skipped when the host lacks it (IPv6)
  // Only the :: wildcard sets this to false, so that one socket takes IPv4 connections as well.
  bool v6only = true;
};

// Where to listen for a configured address (empty: loopback only).
std::vector<Bind> BindsFor(const std::string& address) {
  if (address.empty()) return {{"127.0.0.1", true}, {"::1", false}};
  sockaddr_storage addr;
  socklen_t len;
  // The return value is ignored because Open has already checked that a non-empty address is
  // numeric.
  MakeAddress(address, 0, addr, len);
  if (addr.ss_family == AF_INET) {
    const in_addr& ip = reinterpret_cast<const sockaddr_in&>(addr).sin_addr;
    if (ip.s_addr == htonl(INADDR_ANY)) return {{address, true}, {"::1", false}};
    if (ip.s_addr == htonl(INADDR_LOOPBACK)) return {{address, true}, {"::1", false}};
    return {{address, true}, {"127.0.0.1", true}, {"::1", false}};
  }
  const in6_addr& ip6 = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
  if (IN6_IS_ADDR_UNSPECIFIED(&ip6)) return {{address, true, false}};  // IPv4 too
  if (IN6_IS_ADDR_LOOPBACK(&ip6)) return {{address, true}, {"127.0.0.1", true}};
  return {{address, true}, {"127.0.0.1", true}, {"::1", false}};
}

}  // namespace

bool IsNumericAddress(const std::string& text) {
  sockaddr_storage addr;
  socklen_t len;
  return MakeAddress(text, 0, addr, len);
}

Result<Listener> Listener::Open(int64_t port, const std::string& address) {
  if (!ValidPort(port)) {
    return Error::New("listen tcp :" + std::to_string(port) + ": invalid port");
  }
  if (!address.empty() && !IsNumericAddress(address)) {
    return Error::New("listen tcp " + HostPort(address, port) + ": not a numeric IP address");
  }
  Listener listener;
  int64_t boundPort = port;
  for (const Bind& bind : BindsFor(address)) {
    // boundPort holds the requested port until the first socket binds, so every later socket uses
    // the same port.
    Result<int> fd = ListenOn(bind.host, boundPort, bind.v6only);
    if (!fd.ok()) {
      if (!bind.required) continue;  // without IPv6 on the host, IPv4 alone serves
      return fd.error();             // the sockets opened so far close with listener
    }
    listener.fds_.push_back(fd.value());
    // Port 0 asks for any free port: the first socket's, on every address.
    if (boundPort == 0) boundPort = BoundPort(fd.value());
  }
  return listener;
}

Result<Listener> Listener::OpenOn(const std::string& host, int64_t port) {
  if (!ValidPort(port)) {
    return Error::New("listen tcp " + HostPort(host, port) + ": invalid port");
  }
  Result<int> fd = ListenOn(host, port, true);
  if (!fd.ok()) return fd.error();
  Listener listener;
  listener.fds_.push_back(fd.value());
  return listener;
}

// Reads the first socket's port, which Open makes all sockets share; an empty listener reports 0.
int64_t Listener::Port() const { return fds_.empty() ? 0 : BoundPort(fds_.front()); }

// Clearing other makes sure its destructor cannot close the descriptors that were moved away.
Listener::Listener(Listener&& other) noexcept : fds_(std::move(other.fds_)) { other.fds_.clear(); }

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // The sockets this listener already holds are closed before it takes over other's.
    CloseAll();
    fds_ = std::move(other.fds_);
    other.fds_.clear();
  }
  return *this;
}

Listener::~Listener() { CloseAll(); }

void Listener::CloseAll() {
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

Result<int> Listener::Accept() const {
  std::vector<pollfd> polls;
  // The pollfd array is built once, and poll overwrites revents on every call.
  for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
  for (;;) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Error::New("poll: " + ErrnoText(errno));
    }
    for (const pollfd& p : polls) {
      // Only sockets that poll marked are accepted; the first success returns and leaves any other
      // ready sockets for the next call.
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
  // The descriptors stay open and owned here; only Close or the destructor releases them.
  for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
}

void Listener::Close() { CloseAll(); }

Result<int> DialLocal(int64_t port) {
  if (!ValidPort(port)) {
    return Error::New("dial tcp: address " + std::to_string(port) + ": invalid port");
  }
  std::string firstError;
  for (const char* host : {"127.0.0.1", "::1"}) {
    sockaddr_storage addr;
    socklen_t len;
    // Both literals are numeric, so the return value can be ignored.
    MakeAddress(host, port, addr, len);
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int err = 0;
    if (fd < 0) {
      err = errno;
    } else {
      err = Connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      if (err == 0) return fd;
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
    // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, and a partial
    // send loops on the remaining bytes.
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
