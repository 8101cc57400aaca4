/*
 * Holds the listen-address setting in a heap string that is never freed, so server threads can
 * still read it during exit. LoadListenAddress accepts an unset or empty variable, or a numeric
 * address, and only then replaces the stored value.
 */
#include "network/listen_address.h"

#include <cstdlib>

#include "network/socket.h"

namespace protolab::network {
namespace {

constexpr char kVariable[] = "PROTOLAB_LISTEN_ADDRESS";

std::string& Loaded() {
  static auto* address = new std::string;  // read by server threads until _exit
  return *address;
}

}  // namespace

Error LoadListenAddress() {
  const char* value = std::getenv(kVariable);
  const std::string address = value != nullptr ? value : "";
  if (!address.empty() && !IsNumericAddress(address)) {
    return Error::New(std::string("invalid setting ") + kVariable +
                      ": want a numeric IPv4 or IPv6 address, such as 0.0.0.0 or ::");
  }
  Loaded() = address;
  return Error();
}

const std::string& ListenAddress() { return Loaded(); }

}  // namespace protolab::network
