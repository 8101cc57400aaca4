/*
 * Registers the workbench's HTTP API on an httplib server. A pre-routing handler first checks Host
 * and, for state-changing requests, Origin; then JSON POST routes wrapped by WithBody act on the
 * engine, the lab runner or the encoding tools, GET routes read from the engine, runner and event
 * hub, /api/events streams the hub's events as server-sent events, and any other single-segment
 * path serves a built-in asset. Errors are JSON {"error": ...} bodies throughout, httplib's own
 * failures included through the error handler.
 */
#include "workbench/web/api.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "workbench/engine/engine.h"
#include "workbench/engine/event_json.h"
#include "workbench/run/lab_runner.h"
#include "workbench/web/api_json.h"
#include "workbench/web/assets.h"
#include "workbench/web/crypto_pad.h"
#include "workbench/web/event_hub.h"
#include "workbench/web/request_guard.h"

namespace protolab::workbench::web {
namespace {

using nlohmann::json;

// Only these names are accepted by POST /api/run, and /api/state lists them.
const char* const kProtocols[] = {"authentication", "reflection", "parallel", "sla",
                                  "slke",           "mitm"};
// Longest wait for new events before the stream writes a keep-alive comment.
constexpr auto kKeepAlive = std::chrono::seconds(10);
// At most this many events go into one write of the stream.
constexpr size_t kStreamBatch = 256;

// Sends a body as it is. httplib compresses set_content() bodies with Brotli
// at its slowest setting whenever a browser offers it (seconds for a chart of
// ten thousand rows); a body of known length from a provider goes out plain.
void Send(httplib::Response& res, std::string body, const std::string& contentType) {
  if (body.empty()) return res.set_content(body, contentType);  // a provider needs a length
  // The shared pointer keeps the body alive for the provider, which httplib calls after this
  // function returns, possibly in several pieces at different offsets.
  auto shared = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(shared->size(), contentType,
                           [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(shared->data() + offset, length);
                           });
}

void Reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  Send(res, DumpJson(body), "application/json");
}

void Fail(httplib::Response& res, int status, const std::string& message) {
  Reply(res, status, {{"error", message}});
}

std::string RunStateName(RunState state) {
  switch (state) {
    case RunState::kIdle:
      return "idle";
    case RunState::kRunning:
      return "running";
    case RunState::kExited:
      return "exited";
    case RunState::kStopped:
      return "stopped";
  }
  return "idle";
}

Result<int64_t> AfterOf(const httplib::Request& req) {
  std::string text = req.get_header_value("Last-Event-ID");
  // The header comes first, so a reconnecting browser's Last-Event-ID wins over ?after=; neither
  // gives 0, the start. "-3" or "abc" is an error that callers answer with 400.
  if (text.empty()) text = req.get_param_value("after");
  if (text.empty()) return int64_t{0};
  const std::optional<int64_t> after = ParseDecimal(text);
  if (after && *after >= 0) return *after;
  return Error::New("\"after\" must be a non-negative event number");
}

// A handler that takes a JSON body: 400 for a bad body, 409 when the engine
// refuses, 200 {"ok": true, ...} otherwise.
using BodyHandler = std::function<Result<json>(const json& body, const httplib::Request& req)>;

httplib::Server::Handler WithBody(BodyHandler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    // A body that ParseBody rejects gets 400 on every WithBody route, even one that reads no
    // field.
    Result<json> body = ParseBody(req.body);
    if (!body.ok()) return Fail(res, 400, body.error().Message());
    Result<json> answer = handler(body.value(), req);
    if (!answer.ok()) {
      const std::string& message = answer.error().Message();
      // Readers of the body prefix nothing; engine refusals come wrapped.
      const bool refused = message.rfind("refused: ", 0) == 0;
      return Fail(res, refused ? 409 : 400, refused ? message.substr(9) : message);
    }
    // A handler returning null still gets an object, so the reply is {"ok": true}.
    json out = answer.value().is_null() ? json::object() : answer.value();
    out["ok"] = true;
    Reply(res, 200, out);
  };
}

Result<json> Done(Error error) {
  // The "refused: " prefix is what makes WithBody answer 409 rather than 400.
  if (error) return Error::New("refused: " + error.Message());
  return json::object();
}

void RegisterLineOperations(httplib::Server& server, ApiContext c) {
  server.Post(R"(/api/lines/(\d+)/(forward|drop|edit|redirect|replay))",
              WithBody([c](const json& body, const httplib::Request& req) -> Result<json> {
                // The regex admits only digits, but a number ParseDecimal cannot take gives a 400
                // with "no such event number".
                const std::optional<int64_t> number = ParseDecimal(req.matches[1].str());
                if (!number) return Error::New("no such event number");
                const int64_t seq = *number;
                const std::string op = req.matches[2].str();
                if (op == "forward") return Done(c.engine.Forward(seq));
                if (op == "drop") return Done(c.engine.Drop(seq));
                // Text is required only for edit, the one operation here that dereferences it;
                // redirect and replay pass it on as optional.
                Result<std::optional<std::string>> text = ReadLine(body, op == "edit");
                if (!text.ok()) return text.error();
                if (op == "edit") return Done(c.engine.Replace(seq, *text.value()));
                Result<Endpoint> at = ReadEndpoint(body, c.engine);
                if (!at.ok()) return at.error();
                if (op == "redirect") return Done(c.engine.Redirect(seq, at.value(), text.value()));
                return Done(c.engine.Replay(seq, at.value(), text.value()));
              }));

  server.Post("/api/inject",
              WithBody([c](const json& body, const httplib::Request&) -> Result<json> {
                // Injection always needs text, so the optional is dereferenced.
                Result<std::optional<std::string>> text = ReadLine(body, true);
                if (!text.ok()) return text.error();
                Result<Endpoint> at = ReadEndpoint(body, c.engine);
                if (!at.ok()) return at.error();
                return Done(c.engine.Inject(at.value(), *text.value()));
              }));

  server.Post("/api/hold", WithBody([c](const json& body, const httplib::Request&) -> Result<json> {
                Result<std::optional<Filter>> hold = ReadHold(body);
                if (!hold.ok()) return hold.error();
                c.engine.Hold(hold.value());
                // The reply echoes the hold filter ReadHold produced, or null when it gave none.
                if (!hold.value()) return json{{"hold", nullptr}};
                return json{{"hold", FilterToJson(*hold.value())}};
              }));

  server.Post("/api/release",
              WithBody([c](const json& body, const httplib::Request&) -> Result<json> {
                // A missing "filter" key passes JSON null to ReadFilter.
                Result<Filter> filter = ReadFilter(body.value("filter", json()));
                if (!filter.ok()) return filter.error();
                return json{{"released", c.engine.Release(filter.value())}};
              }));

  server.Post(R"(/api/legs/(\d+)/hangup)",
              WithBody([c](const json& body, const httplib::Request& req) -> Result<json> {
                // The side is read before the leg number, so a bad body is reported first.
                Result<Direction> which = ReadHangUpSide(body);
                if (!which.ok()) return which.error();
                const std::optional<int64_t> leg = ParseDecimal(req.matches[1].str());
                if (!leg) return Error::New("no such leg");
                return Done(c.engine.HangUp(*leg, which.value()));
              }));
}

void RegisterRunControl(httplib::Server& server, ApiContext c) {
  server.Post(R"(/api/run(/restart|/stop)?)", [c](const httplib::Request& req,
                                                  httplib::Response& res) {
    // Without a runner the answer is 503 before the body is even parsed.
    if (!c.runner) return Fail(res, 503, "this workbench runs no lab (started without -run)");
    // The wrapped handler is built per request and called at once, after the runner check.
    WithBody([c](const json& body, const httplib::Request& r) -> Result<json> {
      // Group 1 is empty for plain /api/run, which starts the protocol named in the body.
      const std::string op = r.matches[1].str();
      if (op == "/stop") {
        c.runner->Stop();
        return json::object();
      }
      if (op == "/restart") {
        // A runner with no protocol yet answers 409.
        if (c.runner->Protocol().empty()) return Error::New("refused: nothing ran yet");
        return Done(c.runner->Restart());
      }
      Result<std::string> protocol = ReadProtocol(body);
      if (!protocol.ok()) return protocol.error();
      const std::string& name = protocol.value();
      if (std::find(std::begin(kProtocols), std::end(kProtocols), name) == std::end(kProtocols)) {
        // A name outside kProtocols is a 400, never passed to the runner.
        return Error::New("unknown protocol \"" + name + "\"");
      }
      return Done(c.runner->Start(name));
    })(req, res);
  });
}

void RegisterReads(httplib::Server& server, ApiContext c) {
  server.Get("/api/state", [c](const httplib::Request&, httplib::Response& res) {
    // The state combines the hub's last event number, the run, the hold filter, each leg and the
    // numbers of the held lines.
    json state;
    state["protocols"] = kProtocols;
    state["last"] = c.hub.Last();
    if (c.runner) {
      state["run"] = {{"state", RunStateName(c.runner->State())},
                      {"protocol", c.runner->Protocol()},
                      {"pid", c.runner->Pid()}};
    } else {
      state["run"] = nullptr;
    }
    std::optional<Filter> hold = c.engine.HoldFilter();
    state["hold"] = hold ? FilterToJson(*hold) : json();
    json& legs = state["legs"] = json::array();
    for (const LegInfo& leg : c.engine.Legs()) {
      legs.push_back({{"leg", leg.id},
                      {"party", leg.party},
                      {"peer", leg.peerAddress},
                      {"party_open", leg.partyOpen},
                      {"server_open", leg.serverOpen}});
    }
    json& held = state["held"] = json::array();
    for (const Event& line : c.engine.Held()) held.push_back(line.seq);
    Reply(res, 200, state);
  });

  server.Get("/api/history", [c](const httplib::Request& req, httplib::Response& res) {
    Result<int64_t> after = AfterOf(req);
    if (!after.ok()) return Fail(res, 400, after.error().Message());
    // The body is assembled from each item's event text rather than a JSON value, so events are
    // not parsed again.
    std::string body = "{\"events\":[";
    // last stays at after when nothing follows it: after=10 with events 11 and 12 gives "last":12,
    // with none "last":10.
    int64_t last = after.value();
    bool first = true;
    for (const EventHub::Item& item : c.hub.After(after.value())) {
      if (!first) body += ',';
      first = false;
      body += item.event;
      last = item.seq;
    }
    body += "],\"last\":" + std::to_string(last) + "}";
    res.set_header("Cache-Control", "no-store");
    Send(res, std::move(body), "application/json");
  });

  server.Get("/api/transcript", [c](const httplib::Request&, httplib::Response& res) {
    std::string body;
    // One JSON event per line, from the first event on.
    for (const EventHub::Item& item : c.hub.After(0)) body += item.event + "\n";
    res.set_header("Content-Disposition", "attachment; filename=\"protolab-transcript.jsonl\"");
    Send(res, std::move(body), "application/x-ndjson");
  });

  server.Get("/api/chart.svg", [c](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"protolab-chart.svg\"");
    Send(res, c.hub.ChartDocument(), "image/svg+xml");
  });

  // The chart for a page to grow: the document without rows, the rows, and
  // the event the stream continues after.
  server.Get("/api/chart", [c](const httplib::Request&, httplib::Response& res) {
    EventHub::ChartSnapshot chart = c.hub.Chart();
    Reply(res, 200,
          {{"last", chart.last},
           {"shell", std::move(chart.shell)},
           {"rows", std::move(chart.rows)},
           {"row_height", chart::kRowHeight},
           {"header_height", chart::kHeaderHeight}});
  });

  // Every event as it is published. The stream's position is the last
  // event's id, so a browser that reconnects (Last-Event-ID) or a script
  // (?after=N) continues where it was. Chart rows come first under the event
  // "chart", then the event itself, whose id moves the position on.
  server.Get("/api/events", [c](const httplib::Request& req, httplib::Response& res) {
    Result<int64_t> after = AfterOf(req);
    if (!after.ok()) return Fail(res, 400, after.error().Message());
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    // The position lives in a shared pointer because the provider is called again for every chunk
    // and must carry it from call to call; the offset argument is not used.
    auto cursor = std::make_shared<int64_t>(after.value());
    EventHub* hub = &c.hub;
    res.set_chunked_content_provider(
        "text/event-stream", [hub, cursor](size_t, httplib::DataSink& sink) {
          std::vector<EventHub::Item> items = hub->WaitAfter(*cursor, kKeepAlive, kStreamBatch);
          // Once the hub is closed the provider returns false and the stream ends, even if items
          // arrived.
          if (hub->Closed()) return false;
          std::string out;
          // A comment line with no events keeps the connection alive through idle periods.
          if (items.empty()) out = ": keep-alive\n\n";
          for (const EventHub::Item& item : items) {
            if (!item.chart.empty()) out += "event: chart\ndata: " + item.chart + "\n\n";
            // With the cursor at 5 and events 6 and 7, frames "id: 6" and "id: 7" are written,
            // each after its chart frame if it has one, and the cursor moves to 7.
            out += "id: " + std::to_string(item.seq) + "\ndata: " + item.event + "\n\n";
            *cursor = item.seq;
          }
          // A failed write returns false, which ends the stream.
          return sink.write(out.data(), out.size());
        });
  });
}

void RegisterTools(httplib::Server& server) {
  server.Post("/api/crypto", WithBody([](const json& body, const httplib::Request&) {
                return RunCryptoPad(body);
              }));
  server.Post("/api/encode",
              WithBody([](const json& body, const httplib::Request&) -> Result<json> {
                Result<network::Message> message = ReadEncode(body);
                if (!message.ok()) return message.error();
                Result<std::string> line = message.value().Marshal();
                if (!line.ok()) return line.error();
                return json{{"line", line.value()}};
              }));
  server.Post("/api/parse", WithBody([](const json& body, const httplib::Request&) -> Result<json> {
                Result<std::string> text = ReadParse(body);
                if (!text.ok()) return text.error();
                Result<network::Message> message = network::ParseMessage(text.value());
                // A line that does not parse is an answer, not a bad request: 200 with
                // parse_error.
                if (!message.ok()) return json{{"parse_error", message.error().Message()}};
                return json{{"record", RecordToJson(message.value())}};
              }));
}

}  // namespace

void RegisterRoutes(httplib::Server& server, ApiContext context) {
  const int64_t port = context.port;
  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (!HostAllowed(req.get_header_value("Host"), port)) {
      Fail(res, 403,
           "refused: the Host header must be 127.0.0.1:" + std::to_string(port) +
               " or localhost:" + std::to_string(port));
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only state-changing methods are checked, and only when they carry an Origin; a request
    // without one passes.
    if (ChangesState(req.method) && req.has_header("Origin") &&
        !OriginAllowed(req.get_header_value("Origin"), port)) {
      Fail(res, 403,
           "refused: a request from another origin (" + req.get_header_value("Origin") +
               ") may not change anything");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  RegisterLineOperations(server, context);
  RegisterRunControl(server, context);
  RegisterReads(server, context);
  RegisterTools(server);

  // Matches one path segment only; "/" serves "/index.html".
  server.Get(R"(/[^/]*)", [](const httplib::Request& req, httplib::Response& res) {
    const Asset* asset = FindAsset(req.path == "/" ? "/index.html" : req.path);
    if (!asset) return Fail(res, 404, "no such page: " + req.path);
    res.set_header("Cache-Control", "no-cache");
    Send(res, std::string(asset->body), std::string(asset->contentType));
  });
  server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // Fail and Send set a Content-Type, so only answers httplib produced itself, such as a 404 for
    // an unknown route, are replaced here, keeping their status.
    if (!res.has_header("Content-Type")) {  // not one of our own answers
      Fail(res, res.status,
           res.status == 404 ? "no such resource: " + req.method + " " + req.path
                             : "request failed (HTTP " + std::to_string(res.status) + ")");
    }
  });
}

}  // namespace protolab::workbench::web
