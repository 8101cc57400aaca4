// The terminal view: one row per event, readable at a glance. Colours per
// party only on a terminal and never when NO_COLOR is set.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "workbench/engine/event.h"

namespace protolab::workbench {

struct ViewStyle {
  bool colour = false;
  int width = 100;  // columns a row may fill
};

// The style for a file descriptor: colour on a terminal unless NO_COLOR is
// set, the terminal's width (or COLUMNS, or 100).
ViewStyle StyleFor(int fd);

// One row (without newline); empty for events the view does not show.
std::string FormatRow(const Event& event, const ViewStyle& style);

class TerminalView {
 public:
  TerminalView(std::FILE* out, ViewStyle style) : out_(out), style_(style) {}
  void Show(const Event& event);

 private:
  std::FILE* out_;
  ViewStyle style_;
  std::mutex mutex_;
};

}  // namespace protolab::workbench
