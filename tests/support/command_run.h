// Runs a short-lived command to its end, with a hard time limit, and keeps
// what it wrote.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace protolab::testing {

struct CommandResult {
  std::optional<int> status;  // none if it was killed at the time limit
  std::string out, err;
};

// args exclude the program name; the environment is ours without PROTOLAB_*.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace protolab::testing
