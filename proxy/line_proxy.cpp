/*
 * Sits between the parties and the relay. Each accepted party connection gets its own dial to the
 * relay, and the pair becomes a Leg served by two pump threads, one for each direction. Every line
 * a pump reads is recorded in seen_ for Seen and WaitFor, tagged with the party name taken from
 * the leg's first client line. The line is then passed to the hook or, with no hook, forwarded
 * unchanged. Send and Disconnect act on a leg found by party name, and Stop closes every leg,
 * wakes the accept thread and joins all threads.
 */
#include "proxy/line_proxy.h"

#include <sys/socket.h>
#include <unistd.h>

#include "network/connection.h"
#include "network/message.h"

namespace protolab::proxy {

struct LineProxy::Leg {
  std::shared_ptr<network::Connection> client;  // the party's connection to us
  std::shared_ptr<network::Connection> server;  // our connection to the relay
  std::string party;                            // known after the handshake
  // Guards party, which the client-to-server pump writes and other threads read.
  std::mutex partyMutex;
  std::atomic<bool> hungUp{false};  // Disconnect ended one side on purpose
};

LineProxy::LineProxy(int64_t listenPort, int64_t serverPort, Hook hook)
    : listenPort_(listenPort), serverPort_(serverPort), hook_(std::move(hook)) {}

LineProxy::~LineProxy() { Stop(); }

Error LineProxy::Start() {
  Result<network::Listener> listener = network::Listener::Open(listenPort_);
  if (!listener.ok()) return listener.error();
  // The listener is kept on the heap so the accept thread and Stop can share it.
  listener_ = std::make_unique<network::Listener>(std::move(listener).value());
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return Error();
}

void LineProxy::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // stopping_ makes a second Stop, such as the destructor's after an explicit Stop, return at
    // once.
    if (stopping_) return;
    stopping_ = true;
    for (const auto& leg : legs_) {
      leg->client->Close();
      if (leg->server) leg->server->Close();
    }
  }
  if (listener_) listener_->Shutdown();
  // The accept thread is joined before pumps_ is taken, so no pump can be added after the swap.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> pumps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pumps.swap(pumps_);
  }
  // The pumps are joined outside mutex_ because they lock it to record lines.
  for (std::thread& t : pumps) t.join();
}

void LineProxy::AcceptLoop() {
  for (;;) {
    Result<int> fd = listener_->Accept();
    std::lock_guard<std::mutex> lock(mutex_);
    // An accept error and a stop that raced the accept both end the loop; a socket accepted during
    // the stop is closed, not kept.
    if (!fd.ok() || stopping_) {
      if (fd.ok()) ::close(fd.value());
      return;
    }
    auto leg = std::make_shared<Leg>();
    leg->client = std::make_shared<network::Connection>(fd.value());
    // The dial happens while mutex_ is held, so Stop waits for it to finish.
    Result<int> upstream = network::DialLocal(serverPort_);
    if (!upstream.ok()) {
      leg->client->Close();  // the party sees its connection end, as with a dead relay
      continue;
    }
    leg->server = std::make_shared<network::Connection>(upstream.value());
    legs_.push_back(leg);
    pumps_.emplace_back([this, leg] { Pump(leg, Direction::kToServer); });
    pumps_.emplace_back([this, leg] { Pump(leg, Direction::kToClient); });
  }
}

void LineProxy::Pump(std::shared_ptr<Leg> leg, Direction direction) {
  network::Connection& from = direction == Direction::kToServer ? *leg->client : *leg->server;
  network::Connection& to = direction == Direction::kToServer ? *leg->server : *leg->client;
  // first marks the leg's opening line, which is used for naming only in the client-to-server
  // direction.
  for (bool first = true;; first = false) {
    Result<std::string> text = from.ReadLine();
    if (!text.ok()) {
      // A hang-up is passed on to the other side only when passEndsOn_ is set, and not after
      // Disconnect.
      if (passEndsOn_ && !leg->hungUp) to.Close();
      return;
    }
    std::string party;
    {
      std::lock_guard<std::mutex> lock(leg->partyMutex);
      if (direction == Direction::kToServer && first) {
        // A leg whose first line is no readable handshake stays nameless.
        Result<network::Message> handshake = network::ParseMessage(text.value());
        if (handshake.ok()) leg->party = handshake.value().Sender;
      }
      party = leg->party;
    }
    // party is copied under the lock, so each line keeps the name that was known when it was read.
    Line line{party, direction, std::move(text).value()};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(line);
    }
    // Notification comes after mutex_ is released, so a woken WaitFor can take the lock at once.
    arrived_.notify_all();
    // hookMutex_ serialises hook calls and default forwards across all pumps; with a hook set, the
    // line reaches the other side only if the hook sends it.
    std::lock_guard<std::mutex> hookLock(hookMutex_);
    if (hook_) {
      hook_(*this, line);
    } else {
      (void)to.WriteLine(line.text);
    }
  }
}

std::shared_ptr<LineProxy::Leg> LineProxy::FindLeg(const std::string& party) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Leg> found;
  for (const auto& leg : legs_) {
    // The last matching leg wins, so a party that reconnected is reached on its newest connection.
    std::lock_guard<std::mutex> partyLock(leg->partyMutex);
    if (leg->party == party) found = leg;
  }
  return found;
}

Error LineProxy::Send(const std::string& party, Direction direction, std::string_view text) {
  std::shared_ptr<Leg> leg = FindLeg(party);
  if (!leg) return Error::New("no connection for party " + party);
  std::string line(text);
  // Example: text without a trailing MsgDelim gets one appended, and text already ending in it is
  // sent unchanged.
  if (line.empty() || line.back() != network::MsgDelim) line += network::MsgDelim;
  network::Connection& to = direction == Direction::kToServer ? *leg->server : *leg->client;
  return to.WriteLine(line);
}

Error LineProxy::Disconnect(const std::string& party, Direction direction) {
  std::shared_ptr<Leg> leg = FindLeg(party);
  if (!leg) return Error::New("no connection for party " + party);
  // hungUp is set before the close, so the pump that sees the close leaves the other side open.
  leg->hungUp = true;
  (direction == Direction::kToServer ? leg->server : leg->client)->Close();
  return Error();
}

std::vector<Line> LineProxy::Seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers can read it without holding mutex_.
  return seen_;
}

bool LineProxy::WaitFor(const std::function<bool(const Line&)>& match,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate rescans all of seen_, so a line recorded before the call also ends the wait.
  return arrived_.wait_for(lock, timeout, [&] {
    for (const Line& line : seen_) {
      if (match(line)) return true;
    }
    return false;
  });
}

}  // namespace protolab::proxy
