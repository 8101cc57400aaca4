// Reads one line of the lab's output: which logger wrote it (by its prefix),
// and whether it tells the protocol's end state or carries a flag.
#pragma once

#include <string>

#include "workbench/engine/event.h"

namespace protolab::workbench {

// A kLab event for `line` (without its newline) from "stderr" or "stdout".
Event ClassifyLabLine(const std::string& stream, const std::string& line);

// The message of a log line: after its prefix and its date and time stamp.
std::string LabMessage(const std::string& line);

// The line with its date and time stamp taken out, its prefix kept.
std::string WithoutStamp(const std::string& line);

}  // namespace protolab::workbench
