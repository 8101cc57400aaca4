#include <csignal>
#include <string>
#include <vector>

#include "base/fatal_on_exception.h"
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  // Writes to a closed pipe or socket come back as errors, never as a death
  // by signal.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 1;
  protolab::FatalOnException(protolab::StandardLogger(), "protolab", [&] {
    status = protolab::launcher::Run(std::vector<std::string>(argv, argv + argc));
  });
  return status;
}
