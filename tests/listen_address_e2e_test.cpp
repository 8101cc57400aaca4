// PROTOLAB_LISTEN_ADDRESS on the real process: checked with the other
// settings, and whatever it names the relay stays reachable on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/socket.h"
#include "support/lab_process.h"

namespace protolab::testing {
namespace {

// Dials host:port and registers name; the socket stays open until the test
// ends (a closed connection ends the lab). False if the dial fails.
bool Probe(const std::string& host, int port, const std::string& name, std::vector<int>& open) {
  // Fills one sockaddr_storage for either family: the text is tried as IPv4 first, then IPv6, and
  // anything else, such as a host name, fails before any socket is made. Both references alias the
  // same zeroed storage, and only the branch that parses writes to it.
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto& in = reinterpret_cast<sockaddr_in&>(addr);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(addr);
  if (inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof in;
  } else if (inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof in6;
  } else {
    return false;
  }
  // The socket takes the family of whichever branch parsed, and len is that family's struct size,
  // so connect reads only the filled part of the storage.
  const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Recorded before connect, so a socket whose dial fails is still closed with the others at the
  // end of the test.
  open.push_back(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) return false;
  // WriteAll yields something truthy on failure, so the probe passes only when the whole
  // newline-terminated handshake line is written.
  return !network::WriteAll(fd, "{\"id\":0,\"sender\":\"" + name + "\",\"type\":\"HANDSHAKE\"}\n");
}

// Binding ::1 with port zero lets the system pick any free port, so this only tells whether the
// host has an IPv6 loopback. Without one the IPv6 probe is skipped rather than failed.
bool HostHasIPv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

struct Case {
  const char* name;
  std::string value;
  // kRuns expects a working relay, kInvalid a refusal when settings are read, and kCannotListen a
  // failure when the relay tries to listen on the named address.
  enum { kRuns, kInvalid, kCannotListen } outcome;
};

// Lets gtest show a case by its name instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ListenAddressTest : public ::testing::TestWithParam<Case> {};

TEST_P(ListenAddressTest, DoesWhatTheTableSays) {
  const Case& c = GetParam();
  const int port = FreePort();
  LabProcess lab({"-server-port", std::to_string(port), "-proxy-port", "0"},
                 {"PROTOLAB_LISTEN_ADDRESS=" + c.value});
  const std::string portText = std::to_string(port);
  switch (c.outcome) {
    case Case::kInvalid:
      // Refused with the other settings, before anything is built; the value
      // is never written.
      EXPECT_EQ(lab.WaitForExit(10s), 1);
      // The refusal is the whole of stderr, a single line that gives no hint of the bad value.
      EXPECT_EQ(lab.StderrLines(),
                std::vector<std::string>{"invalid setting PROTOLAB_LISTEN_ADDRESS: want a numeric "
                                         "IPv4 or IPv6 address, such as 0.0.0.0 or ::"});
      EXPECT_EQ(lab.Stderr().find(c.value), std::string::npos);
      return;
    case Case::kCannotListen:
      EXPECT_EQ(lab.WaitForExit(10s), 1);
      ASSERT_FALSE(lab.StderrLines().empty());
      EXPECT_EQ(lab.StderrLines().front(), "Initializing authentication protocol");
      EXPECT_EQ(lab.StderrLines().back(),
                "listen tcp " + c.value + ":" + portText + ": Cannot assign requested address");
      return;
    case Case::kRuns:
      break;
  }
  // The parties dial the loopback address and register.
  ASSERT_TRUE(lab.WaitForStderr("[SERVER] ", 10s));
  ASSERT_TRUE(lab.WaitForStderr("Received handshake from Alice @ 127.0.0.1:", 10s)) << lab.Stderr();
  std::vector<int> open;
  // An IPv4 connection, also when the relay listens on :: alone.
  EXPECT_TRUE(Probe("127.0.0.1", port, "Four", open));
  EXPECT_TRUE(lab.WaitForStderr("Received handshake from Four @ 127.0.0.1:", 10s)) << lab.Stderr();
  if (HostHasIPv6Loopback()) {
    EXPECT_TRUE(Probe("::1", port, "Six", open));
    // An IPv6 peer is logged in brackets, as [::1] followed by the port.
    EXPECT_TRUE(lab.WaitForStderr("Received handshake from Six @ [::1]:", 10s)) << lab.Stderr();
  }
  for (int fd : open) ::close(fd);
}

// The last argument turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Values, ListenAddressTest,
    ::testing::Values(Case{"Empty", "", Case::kRuns},
                      Case{"Ipv4Loopback", "127.0.0.1", Case::kRuns},
                      Case{"Ipv6Loopback", "::1", Case::kRuns},
                      Case{"Ipv4Wildcard", "0.0.0.0", Case::kRuns},
                      Case{"Ipv6WildcardTakesIpv4Too", "::", Case::kRuns},
                      Case{"Name", "localhost", Case::kInvalid},
                      Case{"Garbage", "not an address!", Case::kInvalid},
                      Case{"AddressOfNoInterface", "192.0.2.1", Case::kCannotListen}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace protolab::testing
