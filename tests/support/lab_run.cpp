/*
 * Sets up one end-to-end run: a LineProxy listens on a free proxy port and relays to a free server
 * port, then the protocol binary starts with both ports. The user's hook sees only parsed MESSAGE
 * lines bound for the server; everything else is forwarded untouched. Teardown kills the binary
 * before stopping the proxy.
 */
#include "support/lab_run.h"

namespace protolab::testing {

LabRun::LabRun(const std::string& protocol, MessageHook hook, RunOptions options)
    : serverPort_(FreePort()), proxyPort_(FreePort()) {
  proxy_ = std::make_unique<LineProxy>(
      proxyPort_, serverPort_,
      [hook](LineProxy& proxy, const Line& line) {
        Result<network::Message> msg = network::ParseMessage(line.text);
        // Lines that fail to parse, that are not messages, or that go toward a party are forwarded
        // unchanged, as are all lines when no hook was given.
        if (!hook || line.direction != Direction::kToServer || !msg.ok() ||
            msg.value().Type != network::kMessage) {
          (void)proxy.Forward(line);
          return;
        }
        hook(proxy, line, msg.value());
      },
      options.passEndsOn);
  // A failed start is recorded as a non-fatal failure, and the binary is still launched.
  if (Error err = proxy_->Start()) ADD_FAILURE() << err.Message();
  std::vector<std::string> args = {
      "-protocol",    protocol,
      "-server-port", std::to_string(serverPort_),
      "-proxy-port",  std::to_string(options.viaProxy ? proxyPort_ : 0)};
  lab_ = std::make_unique<LabProcess>(args, options.env);
}

LabRun::~LabRun() {
  lab_.reset();  // kill the lab first, so that no leg end reaches it
  proxy_->Stop();
}

// The spaces around the word keep it from matching inside other text.
bool LabRun::WaitStarted() { return lab_->WaitForStderr(" Starting ", 20s); }

std::vector<network::Message> LabRun::SentMessages() const {
  std::vector<network::Message> messages;
  // Only lines that arrived from a real connection are counted; injected and replayed ones are
  // excluded.
  for (const Line& line : proxy_->Seen()) {
    if (line.direction != Direction::kToServer) continue;
    Result<network::Message> msg = network::ParseMessage(line.text);
    if (msg.ok() && msg.value().Type == network::kMessage) messages.push_back(msg.value());
  }
  return messages;
}

void LabRun::ExpectFatal(const std::string& lastLine) {
  const std::optional<int> status = lab_->WaitForExit(40s);
  ASSERT_TRUE(status.has_value()) << "still running; stderr:\n" << lab_->Stderr();
  EXPECT_EQ(*status, 1);
  std::vector<std::string> lines = lab_->StderrLines();
  ASSERT_FALSE(lines.empty());
  // Lines are compared after their stamps are removed, so only the message text must match.
  EXPECT_EQ(lines.back(), lastLine) << lab_->Stderr();
}

std::string MessageLine(int64_t id, const std::string& sender, const std::string& receiver,
                        const std::string& content) {
  network::Message msg{id, sender, receiver, content, network::kMessage};
  // Marshalling is assumed to succeed; value() is taken without a check.
  return msg.Marshal().value();
}

void Inject(LineProxy& proxy, const std::string& leg, int64_t id, const std::string& sender,
            const std::string& receiver, const std::string& content) {
  // kToServer writes the line as if the named party had sent it to the server.
  Error err = proxy.Send(leg, Direction::kToServer, MessageLine(id, sender, receiver, content));
  EXPECT_FALSE(err) << err.Message();
}

}  // namespace protolab::testing
