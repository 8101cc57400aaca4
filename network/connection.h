// A TCP connection of the relay: the socket, its one line reader and a write
// lock so that lines from several threads never interleave.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "network/line_reader.h"

namespace protolab::network {

class Connection {
 public:
  explicit Connection(int fd);  // takes ownership of fd
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Only the connection's own reading thread calls these (see LineReader).
  Result<std::string> ReadLine() { return reader_.ReadLine(); }
  Result<std::string_view> NextLine() { return reader_.Next(); }
  bool HasLine() { return reader_.HasLine(); }
  void DoneWithLine() { reader_.DoneWithLine(); }

  // Writes one or more whole lines under the write lock.
  Error WriteLine(std::string_view line);

  // Ends both directions. The descriptor itself stays reserved until the
  // object dies, so a writer on another thread can never hit a reused number.
  void Close();

  const std::string& PeerAddress() const { return peer_; }

 private:
  int fd_;
  LineReader reader_;
  std::mutex writeMutex_;
  std::string peer_;
};

}  // namespace protolab::network
