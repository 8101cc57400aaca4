// protolab-flags, the instructor's tool: a student's flags, whose flag a text
// is, or every roster student's flags as CSV.
#pragma once

#include <string>
#include <vector>

namespace protolab::classroom {

struct CommandOutput {
  int status;  // 0 found or printed, 1 a checked flag belongs to nobody, 2 usage error
  std::string out, err;
};

// argv includes the program name.
CommandOutput RunFlagsCommand(const std::vector<std::string>& argv);

}  // namespace protolab::classroom
