// Keeps other web sites away from a page that can inject lines: a request
// must name this server by a loopback Host (against DNS rebinding), and a
// state-changing request that carries an Origin must come from this server's
// own origin (against cross-site requests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace protolab::workbench::web {

// "127.0.0.1:PORT", "localhost:PORT" or "[::1]:PORT", the name in any case.
bool HostAllowed(std::string_view host, int64_t port);

// "http://" followed by an allowed host.
bool OriginAllowed(std::string_view origin, int64_t port);

// Methods other than GET, HEAD and OPTIONS.
bool ChangesState(std::string_view method);

}  // namespace protolab::workbench::web
