// The workbench's page and JSON API over HTTP, on 127.0.0.1 only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "workbench/engine/engine.h"
#include "workbench/run/lab_runner.h"

namespace protolab::workbench::web {

struct WebOptions {
  std::string address = "127.0.0.1";
  int64_t port = 8036;
  size_t historyLimit = 100000;  // events the streams can catch up on
};

class WebServer {
 public:
  // runner may be null: run control then answers 503.
  WebServer(Engine& engine, LabRunner* runner, WebOptions options);
  ~WebServer();  // Stop()s
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and serves on a thread of its own; "web page on ADDRESS:PORT: ..."
  // when the port cannot be had.
  Error Start();
  void Stop();

  // "http://127.0.0.1:PORT/"
  std::string Url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace protolab::workbench::web
