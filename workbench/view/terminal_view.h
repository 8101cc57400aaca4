// The terminal view: one row per event, readable at a glance. Colours per
// party only on a terminal and never when NO_COLOR is set.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "workbench/engine/event.h"
#include "workbench/view/burst_writer.h"

namespace protolab::workbench {

struct ViewStyle {
  bool colour = false;
  int width = 100;  // columns a row may fill
};

// The style for a file descriptor: colour on a terminal unless NO_COLOR is
// set, the terminal's width (or COLUMNS, or 100).
ViewStyle StyleFor(int fd);

// One row (without newline).
std::string FormatRow(const Event& event, const ViewStyle& style);
void AppendRow(std::string& out, const Event& event, const ViewStyle& style);

// Events shown are kept and written as rows by Flush, which the engine's
// quiet subscription calls once a burst of events has been shown.
class TerminalView {
 public:
  TerminalView(std::FILE* out, ViewStyle style);
  void Show(std::shared_ptr<const Event> event);
  void Show(const Event& event);  // keeps a copy
  void Flush();                   // writes every row shown so far

 private:
  ViewStyle style_;
  BurstWriter writer_;
};

}  // namespace protolab::workbench
