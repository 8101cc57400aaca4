// A line relay that stands where a student's interception proxy would: it
// accepts each party's connection, opens its own connection to the server for
// it, and passes message lines both ways through a hook that may watch, drop,
// rewrite, redirect or inject lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "network/socket.h"

namespace protolab::proxy {

enum class Direction { kToServer, kToClient };

struct Line {
  std::string party;  // the name the connection registered, from its handshake
  Direction direction;
  std::string text;  // one line, delimiter included
};

class LineProxy {
 public:
  // Decides what becomes of a line: call Forward or Send for what should go
  // on; a line that is not sent anywhere is dropped. Hooks run one at a time.
  using Hook = std::function<void(LineProxy& proxy, const Line& line)>;

  // Without a hook every line is forwarded unchanged.
  LineProxy(int64_t listenPort, int64_t serverPort, Hook hook = nullptr);
  ~LineProxy();
  LineProxy(const LineProxy&) = delete;
  LineProxy& operator=(const LineProxy&) = delete;

  // By default the end of one side of a leg is passed on to the other, as a
  // transparent relay would. Turned off, the other side stays open, so that
  // only the side that failed reacts.
  void SetPassEndsOn(bool passEndsOn) { passEndsOn_ = passEndsOn; }

  Error Start();
  void Stop();

  // Passes the line on where it was going.
  Error Forward(const Line& line) { return Send(line.party, line.direction, line.text); }

  // Writes a line on a party's leg: toward the server as if the party sent it,
  // or toward the party as if the server did. A missing delimiter is added.
  Error Send(const std::string& party, Direction direction, std::string_view text);

  // Hangs up one side of a party's leg, without passing the end on: the
  // party's connection (kToClient) or the proxy's connection to the server
  // standing for the party (kToServer).
  Error Disconnect(const std::string& party, Direction direction);

  // Every line that arrived, in order of arrival.
  std::vector<Line> Seen() const;

  // Waits until a line matching the predicate has arrived.
  bool WaitFor(const std::function<bool(const Line&)>& match, std::chrono::milliseconds timeout);

 private:
  struct Leg;

  std::shared_ptr<Leg> FindLeg(const std::string& party) const;
  void AcceptLoop();
  void Pump(std::shared_ptr<Leg> leg, Direction direction);

  const int64_t listenPort_;
  const int64_t serverPort_;
  const Hook hook_;
  std::atomic<bool> passEndsOn_{true};

  std::unique_ptr<network::Listener> listener_;
  std::thread acceptThread_;
  std::vector<std::thread> pumps_;

  mutable std::mutex mutex_;  // guards legs_, seen_, stopping_, pumps_
  std::condition_variable arrived_;
  std::vector<std::shared_ptr<Leg>> legs_;
  std::vector<Line> seen_;
  bool stopping_ = false;
  std::mutex hookMutex_;
};

}  // namespace protolab::proxy
