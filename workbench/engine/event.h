// What the workbench records: every line a leg carries, every decision taken
// on a held line, every change of a leg, every line the lab writes and every
// change of the run. Events are numbered in one sequence and never change once
// published; a later decision is an event of its own that names the line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "network/message.h"

namespace protolab::workbench {

// Toward the relay server (written by a party) or toward the party (written by
// the server).
enum class Direction { kToServer, kToParty };

// Where a line is written: a leg (by id) and a direction on it.
struct Endpoint {
  int64_t leg = 0;
  Direction direction = Direction::kToServer;
  bool operator==(const Endpoint&) const = default;
};

enum class Fate {
  kForwarded,   // passed on unchanged
  kDropped,     // not passed on
  kEdited,      // passed on as `text`
  kRedirected,  // passed on (as `text` when changed) at `to`
  kHeld,        // waits for a decision (a later kDecision event)
  kInjected,    // made up by a user or rule, written at `to`
  kReplayed,    // a copy of event `from` (as `text` when changed), written at `to`
};

enum class EventKind {
  kLine,      // a line that arrived on a leg, or one injected/replayed
  kDecision,  // what became of held line `from`: fate, text, to
  kLeg,       // a leg opened, was named by its handshake, or one side closed
  kLab,       // one line of the lab process's standard error or output
  kRun,       // the lab process started, exited or was stopped
};

struct Event {
  int64_t seq = 0;  // 1, 2, 3, ... in order of publication
  double time = 0;  // seconds since the workbench started
  EventKind kind = EventKind::kLine;

  // kLine, kDecision, kLeg
  int64_t leg = 0;
  std::string party;  // the leg's name: the handshake's sender once forwarded
  Direction direction = Direction::kToServer;

  // kLine: the bytes exactly as received (delimiter included when there was
  // one), and the codec's reading of them.
  std::string raw;
  std::optional<network::Message> record;
  std::string parseError;  // set when record is empty

  // kLine, kDecision
  Fate fate = Fate::kForwarded;
  std::optional<std::string> text;  // the new text (edited, or changed on redirect/replay)
  std::optional<Endpoint> to;       // redirected, injected, replayed: where it was written
  int64_t from = 0;                 // kReplayed: the event copied; kDecision: the held line
  std::string rule;                 // the rule that decided, when a rule did
  std::string error;                // a decision that could not be carried out, and why

  // kLeg: "open", "named", "party-closed", "server-closed", "hung-up-party",
  // "hung-up-server", with `detail` saying why when there is a reason.
  std::string legState;

  // kLab
  std::string stream;    // "stderr" or "stdout"
  std::string source;    // "server", "client", "protocol", "standard" (no prefix)
  std::string client;    // for source "client": the party, as in its prefix ("BOB")
  bool outcome = false;  // an end-state or remark line
  bool flag = false;     // carries a flag text or the congratulation line
  // kLab: the line as written (without its newline). kRun: the protocol.
  std::string detail;

  // kRun: "starting", "running", "exited", "stopped"; pid; exit status or
  // signal for "exited".
  std::string runState;
  int64_t pid = 0;
  std::optional<int> exitStatus;
  std::optional<int> signal;
};

}  // namespace protolab::workbench
