// One socket of a leg, read one whole line at a time. Unlike the lab's own
// line reader, the unterminated tail at the end of a stream is handed out as
// a last line: the workbench passes on every byte it received.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protolab::workbench {

class LineStream {
 public:
  explicit LineStream(int fd);  // takes ownership of fd
  ~LineStream();
  LineStream(const LineStream&) = delete;
  LineStream& operator=(const LineStream&) = delete;

  // The next line with its delimiter, or the unterminated tail without one;
  // the error "EOF" (or the socket error) once nothing is left. Only one
  // thread reads.
  Result<std::string> ReadLine();
  // Whether ReadLine would return at once: a whole line, the tail or the
  // end is already here.
  bool HasLine();

  // One thread at a time writes (the queue sees to it), so no lock is
  // needed. WriteSome never blocks: it returns how much the socket took.
  Error Write(std::string_view line);
  Result<size_t> WriteSome(std::string_view bytes);

  // Ends both directions; blocked reads and writes return. The descriptor
  // stays reserved until the object dies, so its number is never reused under
  // a reader or writer.
  void Close();
  bool Closed() const { return closed_; }

  const std::string& PeerAddress() const { return peer_; }

 private:
  int fd_;
  // Received bytes not yet handed out are buffer_[start_, end_); a line is
  // taken by moving start_, and the rest is moved to the front only when
  // the buffer needs room, so each byte is moved at most once per read.
  std::string buffer_;
  size_t start_ = 0, end_ = 0;
  size_t scanned_ = 0;  // up to here, [start_, scanned_) holds no delimiter
  bool ended_ = false;
  std::atomic<bool> closed_{false};
  std::string peer_;
};

}  // namespace protolab::workbench
