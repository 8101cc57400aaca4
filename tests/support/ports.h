#pragma once

namespace protolab::testing {

// A TCP port that was free on the loopback address a moment ago; never the
// same one twice in one test process.
int FreePort();

}  // namespace protolab::testing
