// Starts the programs that tests run, in one way: the environment is ours
// without PROTOLAB_* (a user's settings never reach a test) plus the entries
// a test gives, and every descriptor of ours is closed on exec.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace protolab::testing {

struct SpawnOptions {
  std::vector<std::string> env;  // "NAME=value" entries added to ours
  int stdoutFd = -1;             // the child's standard output; -1 keeps ours
  int stderrFd = -1;             // the child's standard error; -1 keeps ours
  bool ownProcessGroup = false;  // so that whatever it starts can be killed with it
};

// Starts program with args (without the program name); aborts if it cannot.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options);

// A child whose standard output and error come back through pipes: `out` and
// `err` are their read ends, the caller's to close.
struct PipedChild {
  pid_t pid;
  int out;
  int err;
};

PipedChild SpawnPiped(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool ownProcessGroup);

}  // namespace protolab::testing
