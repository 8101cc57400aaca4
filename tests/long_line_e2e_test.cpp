// A 64 MiB message line forwarded by the real relay: delivered intact, and the
// relay process's peak resident memory stays within three times the line.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "network/line_reader.h"
#include "network/socket.h"
#include "support/ports.h"
#include "support/relay_peer.h"
#include "support/spawn.h"

namespace protolab::testing {
namespace {

using namespace std::chrono_literals;

// The lab with its log thrown away (a huge line is logged in full), killed by
// its id at the end.
class QuietLab {
 public:
  explicit QuietLab(int port) {
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull < 0) return;
    pid_ = Spawn(PROTOLAB_BINARY, {"-server-port", std::to_string(port), "-proxy-port", "0"},
                 {.env = {}, .stderrFd = devNull});
    ::close(devNull);
  }
  ~QuietLab() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }

  // A status field of /proc/PID/status in kB, e.g. "VmHWM".
  long StatusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Dials until the relay listens, then registers the name and waits for a line
// addressed to itself to come back, which proves the registration.
int Register(int port, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Result<int> fd = network::DialLocal(port);
  while (!fd.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);  // polls for the listening socket
    fd = network::DialLocal(port);
  }
  if (!fd.ok()) return -1;
  const std::string self = "{\"id\":1,\"sender\":\"" + name + "\",\"receiver\":\"" + name +
                           "\",\"content\":\"here\",\"type\":\"MESSAGE\"}\n";
  if (network::WriteAll(fd.value(), Handshake(name) + self)) return -1;
  network::LineReader reader(fd.value());
  Result<std::string_view> echo = reader.Next();
  if (!echo.ok() || echo.value() != self) return -1;
  return fd.value();
}

TEST(LongLineTest, ForwardsA64MiBLineWithinThreeTimesItsSize) {
  const int port = FreePort();
  QuietLab lab(port);
  ASSERT_GT(lab.pid(), 0);
  const int receiver = Register(port, "big-b");
  const int sender = Register(port, "big-a");
  ASSERT_GE(receiver, 0);
  ASSERT_GE(sender, 0);

  constexpr size_t kLineSize = size_t{64} << 20;
  const std::string head = R"({"id":2,"sender":"big-a","receiver":"big-b","content":")";
  const std::string tail = "\",\"type\":\"MESSAGE\"}\n";
  std::string line = head;
  line.append(kLineSize - head.size() - tail.size(), 'x');
  line += tail;

  std::thread writer([&] { EXPECT_FALSE(network::WriteAll(sender, line)); });
  network::LineReader reader(receiver);
  Result<std::string_view> got = reader.Next();
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_TRUE(got.value() == line) << "the forwarded line differs";

  const long peakKb = lab.StatusKb("VmHWM");
  ASSERT_GT(peakKb, 0);
  std::printf("relay peak resident memory: %ld kB for a %zu kB line\n", peakKb, kLineSize >> 10);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own memory makes the bound meaningless";
#else
  EXPECT_LE(static_cast<size_t>(peakKb) * 1024, 3 * kLineSize);
#endif
}

}  // namespace
}  // namespace protolab::testing
