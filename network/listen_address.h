// The relay's listen-address setting, PROTOLAB_LISTEN_ADDRESS. It is read and
// checked with the other settings before anything starts; every relay server
// made afterwards listens on it. The test proxy takes its own address and
// never reads it.
#pragma once

#include <string>

#include "base/error.h"

namespace protolab::network {

// Reads the variable: unset or empty means loopback only; anything other than
// a numeric IPv4 or IPv6 address is "invalid setting PROTOLAB_LISTEN_ADDRESS:
// REASON", which never quotes the value. Called once, before any thread runs.
Error LoadListenAddress();

// The loaded address; empty (loopback only) until LoadListenAddress succeeds.
const std::string& ListenAddress();

}  // namespace protolab::network
