// The last guard at the top of a thread: the lab's own code returns errors as
// values, but the standard library still throws when a thread cannot be
// created or memory runs out. Such a failure ends the process like every other
// one, with a fatal line that says where it happened, instead of reaching
// std::terminate.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "base/log.h"

namespace protolab {

template <typename Body>
void FatalOnException(const Logger& log, std::string_view context, Body&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    log.Fatal(std::string(context) + ": " + e.what());
  } catch (...) {
    log.Fatal(std::string(context) + ": unknown exception");
  }
}

}  // namespace protolab
