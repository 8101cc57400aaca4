/*
 * Runs protolab-flags on the process arguments, writes its out to stdout and err to stderr, and
 * exits with its status.
 */
#include <string>
#include <vector>

#include "base/log.h"
#include "classroom/flags_command.h"

int main(int argc, char** argv) {
  const protolab::classroom::CommandOutput result =
      protolab::classroom::RunFlagsCommand(std::vector<std::string>(argv, argv + argc));
  protolab::WriteStdout(result.out);
  protolab::WriteStderr(result.err);
  return result.status;
}
