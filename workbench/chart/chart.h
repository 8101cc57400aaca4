// The message-sequence chart of a run, drawn once for both the -chart command
// and the web page: a lifeline per party and one for the proxy, an arrow per
// line, lab outcome and flag lines marked at their time.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "workbench/engine/event.h"

namespace protolab::workbench::chart {

// A standalone SVG document of the events.
std::string RenderSvg(const std::vector<Event>& events);

// `protolab-proxy -chart FILE`: reads a transcript and writes its SVG.
Error RenderTranscriptFile(const std::string& path, std::string& svg);

}  // namespace protolab::workbench::chart
