/*
 * Starts a child by fork and execve, with an argument list headed by the program path and an
 * environment copied from ours without PROTOLAB_ entries, followed by the caller's entries.
 * SpawnPiped adds close-on-exec pipes for the child's output and error.
 */
#include "support/spawn.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace protolab::testing {
namespace {

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const SpawnOptions& options) {
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PROTOLAB_", 9) != 0) envStrings.emplace_back(*e);
  }
  envStrings.insert(envStrings.end(), options.env.begin(), options.env.end());
  // Every string and pointer array is built before fork, so the child calls only setpgid, dup2,
  // execve and _exit.
  std::vector<char*> argv = Pointers(argStrings), envp = Pointers(envStrings);

  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {  // only async-signal-safe calls from here on
    if (options.ownProcessGroup) ::setpgid(0, 0);
    if (options.stdoutFd >= 0) ::dup2(options.stdoutFd, STDOUT_FILENO);
    if (options.stderrFd >= 0) ::dup2(options.stderrFd, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

PipedChild SpawnPiped(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool ownProcessGroup) {
  int out[2], err[2];
  // dup2 leaves the copies on descriptors 1 and 2 without close-on-exec, so only they survive
  // exec; closing our write ends after Spawn lets the read ends see end of file once the child
  // exits.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = Spawn(program, args, {env, out[1], err[1], ownProcessGroup});
  ::close(out[1]);
  ::close(err[1]);
  return {pid, out[0], err[0]};
}

}  // namespace protolab::testing
