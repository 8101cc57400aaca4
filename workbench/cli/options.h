// The options of protolab-proxy, read with the lab's own option parser (one
// or two dashes, -h prints the usage).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace protolab::workbench {

struct ProxyOptions {
  int64_t listenPort = 8034;
  int64_t serverPort = 8035;
  std::string run;         // protocol to start, "" for none
  std::string lab;         // protolab executable; "" for the one beside this program
  std::string rules;       // rule file
  std::string transcript;  // JSON Lines file
  std::string chart;       // transcript to draw, then exit
  int64_t history = 100000;
  int64_t uiPort = 8036;  // the web page on 127.0.0.1; 0 for none
};

struct ParsedOptions {
  enum class Outcome { kRun, kHelp, kError } outcome;
  ProxyOptions options;
  std::string output;  // usage (and the error) for standard error
};

ParsedOptions ParseProxyOptions(const std::string& program, const std::vector<std::string>& args);

}  // namespace protolab::workbench
