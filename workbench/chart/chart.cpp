#include "workbench/chart/chart.h"

namespace protolab::workbench::chart {

std::string RenderSvg(const std::vector<Event>&) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n";
}

Error RenderTranscriptFile(const std::string& path, std::string&) {
  return Error::New("chart " + path + ": not available yet");
}

}  // namespace protolab::workbench::chart
