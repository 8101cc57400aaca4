#include "workbench/web/web_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <thread>

#include "workbench/web/api.h"
#include "workbench/web/event_hub.h"

namespace protolab::workbench::web {
namespace {

// Each open page holds one worker with its event stream; room for several
// pages and their requests.
constexpr size_t kWorkers = 24;

}  // namespace

struct WebServer::Impl {
  Engine& engine;
  LabRunner* runner;
  WebOptions options;
  std::unique_ptr<EventHub> hub;
  httplib::Server server;
  std::thread thread;
};

WebServer::WebServer(Engine& engine, LabRunner* runner, WebOptions options)
    : impl_(new Impl{engine, runner, std::move(options), nullptr, {}, {}}) {}

WebServer::~WebServer() { Stop(); }

Error WebServer::Start() {
  Impl& s = *impl_;
  const std::string where = s.options.address + ":" + std::to_string(s.options.port);
  if (s.options.port <= 0 || s.options.port > 65535) {
    return Error::New("web page on " + where + ": not a port");
  }
  s.hub = std::make_unique<EventHub>(s.engine, s.options.historyLimit);
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // A browser that stops reading its stream loses it after this long; it
  // reconnects and catches up.
  s.server.set_write_timeout(5, 0);
  s.server.set_keep_alive_max_count(1000);
  // The library's default also shares the port with any other listener
  // (SO_REUSEPORT): a second workbench would get half of this one's pages.
  s.server.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  RegisterRoutes(s.server, ApiContext{s.engine, s.runner, *s.hub, s.options.port});
  if (!s.server.bind_to_port(s.options.address, static_cast<int>(s.options.port))) {
    s.hub.reset();
    return Error::New("web page on " + where + ": cannot listen (is the port in use?)");
  }
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  return Error();
}

void WebServer::Stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  if (s.hub) s.hub->Close();  // ends the event streams, which would hold workers
  s.server.stop();
  s.thread.join();
  s.hub.reset();
}

std::string WebServer::Url() const {
  return "http://" + impl_->options.address + ":" + std::to_string(impl_->options.port) + "/";
}

}  // namespace protolab::workbench::web
