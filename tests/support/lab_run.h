// One protocol run of the real binary behind the workbench engine, with
// free ports and everything stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/message.h"
#include "support/lab_process.h"
#include "support/line_proxy.h"

namespace protolab::testing {

// Sees each MESSAGE line on its way to the server, parsed; decides like a
// LineProxy hook. Handshakes and lines toward the parties pass unchanged.
using MessageHook = std::function<void(LineProxy&, const Line&, const network::Message&)>;

struct RunOptions {
  std::vector<std::string> env;
  bool viaProxy = true;
  bool passEndsOn = true;  // the end of one side of a leg closes the other
};

class LabRun {
 public:
  LabRun(const std::string& protocol, MessageHook hook = nullptr, RunOptions options = {});
  ~LabRun();

  LabProcess& lab() { return *lab_; }
  LineProxy& proxy() { return *proxy_; }

  // Waits for the protocol to be started (its "Starting ..." line).
  bool WaitStarted();

  // The MESSAGE lines the parties sent, parsed, in order.
  std::vector<network::Message> SentMessages() const;

  // Expects the process to end with status 1 and this last line (stamp removed).
  void ExpectFatal(const std::string& lastLine);

 private:
  int serverPort_, proxyPort_;
  std::unique_ptr<LineProxy> proxy_;
  std::unique_ptr<LabProcess> lab_;
};

// A canonical MESSAGE line.
std::string MessageLine(int64_t id, const std::string& sender, const std::string& receiver,
                        const std::string& content);

// Sends a MESSAGE line into the relay on the named party's connection.
void Inject(LineProxy& proxy, const std::string& leg, int64_t id, const std::string& sender,
            const std::string& receiver, const std::string& content);

}  // namespace protolab::testing
