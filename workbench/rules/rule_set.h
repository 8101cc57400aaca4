// Rule files: a list of rules, each a match on a line and what to do with
// it. The first rule that matches (and has uses left) decides; a line no rule
// matches is forwarded.
//
//   {"rules": [{"name": "...",
//               "match": {"party", "direction", "id", "type", "sender",
//                         "receiver", "content" (RE2, named captures)},
//               "action": "forward" | "drop" | "hold",
//               "set": {"id", "sender", "receiver", "content", "type"},
//               "redirect": {"party", "direction"},
//               "before": [injection...], "after": [injection...],
//               "delay_ms": N, "count": N}]}
//   injection: {"party", "direction", and "line": {fields} or "raw": text}
//
// Texts in "set" and injections are templates: ${name} is a capture of the
// content expression, or one of the line's own: ${id}, ${sender},
// ${receiver}, ${content}, ${type}, ${party}.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "workbench/engine/engine.h"

namespace protolab::workbench::rules {

class RuleSet {
 public:
  // Errors read "FILE:LINE:COLUMN: reason".
  static Result<std::shared_ptr<RuleSet>> LoadFile(const std::string& path);
  static Result<std::shared_ptr<RuleSet>> Parse(const std::string& name, const std::string& text);
  ~RuleSet();

  // What the rules make of a line; legs named in rules are looked up in the
  // engine when the line arrives. Safe to call from several threads.
  Verdict Decide(const Event& line, const Engine& engine);

  // A Decider for the engine (which must outlive it).
  Engine::Decider DeciderFor(const Engine& engine);

  struct Rule;

 private:
  RuleSet();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace protolab::workbench::rules
