#include <csignal>
#include <string>
#include <vector>

#include "launcher/launcher.h"

int main(int argc, char** argv) {
  // Writes to a closed pipe or socket come back as errors, never as a death
  // by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return protolab::launcher::Run(args);
}
