#pragma once

namespace protolab::testing {

// A TCP port that is free on the loopback address and claimed for this test
// process alone: never the same one twice in one process, and never one that
// another test process running in parallel holds.
int FreePort();

}  // namespace protolab::testing
