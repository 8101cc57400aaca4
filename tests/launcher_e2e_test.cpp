/*
 * Runs the built launcher as a child process through LabProcess and checks its exit code and exact
 * stderr. Help exits 0 and option errors exit 2, both writing the usage. An unknown protocol, a
 * malformed setting, a missing proxy or a taken server port each exit 1 with a single explaining
 * line. FreePort supplies ports so that runs do not collide.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/lab_process.h"

namespace protolab::testing {
namespace {

TEST(LauncherTest, HelpAndOptionErrorsWriteTheUsage) {
  // The usage names the program by the path it was started with, so PROTOLAB_BINARY appears after
  // "Usage of ".
  const std::string usage = std::string("Usage of ") + PROTOLAB_BINARY +
                            ":\n  -protocol string\n    \tProtocol to run. (e.g. authentication) "
                            "(default \"authentication\")\n  -proxy-port int\n    \tPort the "
                            "proxy listens on. (default 8034)\n  -server-port int\n    \tPort "
                            "the server listens on. (default 8035)\n";
  LabProcess help({"--help"});
  EXPECT_EQ(help.WaitForExit(10s), 0);
  EXPECT_EQ(help.Stderr(), usage);
  LabProcess bad({"-protocol"});
  // An option error exits with 2, not 1, and writes nothing to stdout.
  EXPECT_EQ(bad.WaitForExit(10s), 2);
  EXPECT_EQ(bad.Stderr(), "flag needs an argument: -protocol\n" + usage);
  EXPECT_EQ(bad.Stdout(), "");
}

TEST(LauncherTest, UnknownProtocolEndsBeforeAnythingIsBuilt) {
  // A free server port is passed so that, if protocol checking came after listening, the test
  // would show the listener and not a port clash.
  LabProcess lab({"-protocol", "SLA", "-server-port", std::to_string(FreePort())});
  EXPECT_EQ(lab.WaitForExit(10s), 1);
  EXPECT_EQ(lab.StderrLines(),
            std::vector<std::string>{"unknown protocol SLA, availble protocols are: "
                                     "authentication, reflection, parallel, sla, slke, mitm"});
}

TEST(LauncherTest, BadSettingEndsBeforeInitializingAndHidesTheValue) {
  LabProcess lab({"-server-port", std::to_string(FreePort())},
                 {"PROTOLAB_AUTHENTICATION_KEY_ALICE=SECRETSECRETSECRETSECRETSECRET12"});
  EXPECT_EQ(lab.WaitForExit(10s), 1);
  // The error names the setting and the expected format but never echoes the value that was given.
  EXPECT_EQ(lab.StderrLines(),
            std::vector<std::string>{"invalid setting PROTOLAB_AUTHENTICATION_KEY_ALICE: want 32 "
                                     "lowercase hexadecimal characters"});
  // Another protocol does not read the authentication settings.
  LabProcess other({"-protocol", "nope"},
                   {"PROTOLAB_AUTHENTICATION_KEY_ALICE=SECRETSECRETSECRETSECRETSECRET12"});
  // An unknown protocol exits before reading the authentication settings, so the bad key draws no
  // complaint.
  EXPECT_EQ(other.WaitForExit(10s), 1);
  EXPECT_EQ(other.Stderr().find("invalid setting"), std::string::npos);
}

TEST(LauncherTest, WithoutAProxyInitFailsAtAlice) {
  const int server = FreePort(), proxy = FreePort();
  LabProcess lab({"-server-port", std::to_string(server), "-proxy-port", std::to_string(proxy)});
  // A longer timeout than the other cases, since the server starts before the client's dial fails.
  EXPECT_EQ(lab.WaitForExit(20s), 1);
  const std::vector<std::string> lines = lab.StderrLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "Initializing authentication protocol");
  EXPECT_EQ(lines[1], "[SERVER] Listening on port " + std::to_string(server));
  // Contexts read from outermost to innermost. The dial goes to the proxy port, which is why no
  // proxy listening there makes Alice fail.
  EXPECT_EQ(lines.back(),
            "init authentication protocol: add client Alice: do handshake: connect to server: "
            "dial server: dial tcp 127.0.0.1:" +
                std::to_string(proxy) +
                ": connect: Connection refused. this could be due to no proxy listening on that "
                "port");
  // Startup never reaches the point that prints "Starting" once initialization has failed.
  EXPECT_EQ(lab.Stderr().find("Starting"), std::string::npos);
}

TEST(LauncherTest, TakenServerPortIsFatal) {
  const int taken = FreePort();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(taken));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binds and listens on the loopback port first, so the launcher's own listen on that address is
  // refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  LabProcess lab({"-server-port", std::to_string(taken), "-proxy-port", "0"});
  // The socket is closed only after the child has exited, so the port stays taken for its whole
  // run.
  EXPECT_EQ(lab.WaitForExit(10s), 1);
  ::close(fd);
  EXPECT_EQ(lab.StderrLines().back(),
            "listen tcp 127.0.0.1:" + std::to_string(taken) + ": Address already in use");
}

}  // namespace
}  // namespace protolab::testing
