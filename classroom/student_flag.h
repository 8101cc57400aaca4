// Per-student flags: each protocol's flag text derived from a course secret
// and a student id, so that a flag handed on points back to its owner. The
// lab and protolab-flags both derive them here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace protolab::classroom {

struct FlagProtocol {
  const char* name;
  size_t length;  // of the whole flag text, "flag{" and "}" included
};

// The protocols that have a flag, in the lab's protocol order.
const std::vector<FlagProtocol>& FlagProtocols();

// The flag length of a protocol in FlagProtocols(), 0 for any other name.
size_t FlagLength(std::string_view protocol);

// "" when id is 1 to 64 of A-Z a-z 0-9 . _ -, else the reason.
std::string CheckStudentId(std::string_view id);

// "flag{" + the first length-6 lowercase hex characters of
// HMAC-SHA256(secret, "protolab-flag-v1:PROTOCOL:STUDENT_ID") + "}".
std::string StudentFlag(std::string_view secret, std::string_view protocol,
                        std::string_view studentId, size_t length);

// Compares in time that depends on the lengths only.
bool FlagsEqual(std::string_view a, std::string_view b);

}  // namespace protolab::classroom
