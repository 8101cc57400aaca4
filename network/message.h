// The message line: one Message as a compact JSON object ended by MsgDelim.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace protolab::network {

using MessageType = std::string;

inline const MessageType kHandshake = "HANDSHAKE";
inline const MessageType kMessage = "MESSAGE";

inline constexpr char MsgDelim = '\n';

struct Message {
  int64_t ID = 0;
  std::string Sender;
  std::string Receiver;
  std::string Content;
  MessageType Type;

  // The complete line, MsgDelim included. Always the same bytes for the same
  // record.
  Result<std::string> Marshal() const;

  // Appends the same bytes as Marshal to out, so that a caller can gather
  // several lines in one buffer.
  void AppendLine(std::string& out) const;

  bool operator==(const Message&) const = default;
};

// Reads one line, with or without its delimiter. On error the result carries
// the reader's own error text and no message.
Result<Message> ParseMessage(std::string_view line);

}  // namespace protolab::network
