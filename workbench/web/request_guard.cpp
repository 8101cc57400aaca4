/*
 * Checks Host and Origin header values against the loopback names on this server's port, and tells
 * which HTTP methods change state.
 */
#include "workbench/web/request_guard.h"

#include <algorithm>
#include <cctype>

namespace protolab::workbench::web {

bool HostAllowed(std::string_view host, int64_t port) {
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    // This is an exact match after lowercasing: for port 8080, "LocalHost:8080" passes, while
    // "localhost" and "localhost:80" do not.
    if (lower == name + suffix) return true;
  }
  return false;
}

bool OriginAllowed(std::string_view origin, int64_t port) {
  constexpr std::string_view kScheme = "http://";
  // The scheme is compared case-sensitively, before any lowercasing.
  if (origin.substr(0, kScheme.size()) != kScheme) return false;
  return HostAllowed(origin.substr(kScheme.size()), port);
}

bool ChangesState(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace protolab::workbench::web
