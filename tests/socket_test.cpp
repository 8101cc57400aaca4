/*
 * Tests the listener's ownership of its bound sockets through a move, and its acceptance of
 * numeric addresses only. Ports come from FreePort so parallel tests do not collide.
 */
#include "network/socket.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

#include "support/ports.h"

namespace protolab::network {
namespace {

TEST(ListenerTest, OwnsItsSocketsAcrossMovesAndClosesThemAtTheEnd) {
  const int port = testing::FreePort();
  std::optional<Listener> moved;
  {
    Result<Listener> first = Listener::Open(port);
    ASSERT_TRUE(first.ok()) << first.error().Message();
    moved.emplace(std::move(first).value());
  }  // the moved-from listener is gone; the sockets live on in `moved`
  Result<int> dialled = DialLocal(port);
  ASSERT_TRUE(dialled.ok()) << dialled.error().Message();
  Result<int> accepted = moved->Accept();
  ASSERT_TRUE(accepted.ok()) << accepted.error().Message();
  ::close(accepted.value());
  ::close(dialled.value());
  // The port is still bound by the listener held in moved, so a second bind fails.
  EXPECT_FALSE(Listener::Open(port).ok());  // still held
  // Destroying the moved listener releases the port, which the next Open proves.
  moved.reset();
  Result<Listener> again = Listener::Open(port);
  EXPECT_TRUE(again.ok()) << again.error().Message();
}

TEST(ListenerTest, TakesOnlyNumericAddresses) {
  for (const char* good : {"127.0.0.1", "0.0.0.0", "::", "::1", "fe80::1", "192.0.2.1"}) {
    EXPECT_TRUE(IsNumericAddress(good)) << good;
  }
  // A short IPv4 form, brackets, a zone suffix and leading space are all refused, as is a host
  // name.
  for (const char* bad : {"", "localhost", "127.1", "1.2.3.4.5", "[::1]", "::1%lo", " ::1"}) {
    EXPECT_FALSE(IsNumericAddress(bad)) << bad;
  }
  Result<Listener> named = Listener::Open(testing::FreePort(), "localhost");
  ASSERT_FALSE(named.ok());
  EXPECT_NE(named.error().Message().find("not a numeric IP address"), std::string::npos);
}

}  // namespace
}  // namespace protolab::network
