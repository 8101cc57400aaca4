// The routes of the JSON API (documented in the README) and the page's files.
#pragma once

#include <cstdint>

namespace httplib {
class Server;
}

namespace protolab::workbench {
class Engine;
class LabRunner;
}  // namespace protolab::workbench

namespace protolab::workbench::web {

class EventHub;

struct ApiContext {
  Engine& engine;
  LabRunner* runner;
  EventHub& hub;
  int64_t port;
};

void RegisterRoutes(httplib::Server& server, ApiContext context);

}  // namespace protolab::workbench::web
