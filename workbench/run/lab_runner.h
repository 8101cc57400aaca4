// Runs the lab executable as a child of the workbench, with matching ports:
// its standard error and output lines become kLab events and its start and
// end kRun events. The child never outlives the workbench: it is killed on
// Stop, on destruction, and (through PR_SET_PDEATHSIG) when the workbench
// dies any other way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "workbench/engine/engine.h"

namespace protolab::workbench {

struct LabRunnerOptions {
  std::string labPath;                // the protolab executable
  int64_t serverPort = 8035;          // passed as -server-port
  int64_t proxyPort = 8034;           // passed as -proxy-port: the engine's listen port
  std::vector<std::string> extraEnv;  // "NAME=value" added to the inherited environment
};

enum class RunState { kIdle, kRunning, kExited, kStopped };

class LabRunner {
 public:
  LabRunner(Engine& engine, LabRunnerOptions options);
  ~LabRunner();  // Stop()s

  // Starts `protolab -protocol PROTOCOL` (stopping a run in progress first and
  // closing the engine's legs).
  Error Start(const std::string& protocol);
  Error Restart();  // the last protocol again
  void Stop();      // kills the child and waits for it

  RunState State() const;
  std::string Protocol() const;
  int64_t Pid() const;  // 0 when none runs

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace protolab::workbench
