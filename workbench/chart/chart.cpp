/*
 * Draws whole sequence charts. RenderSvg feeds a list of events to a fresh ChartBuilder.
 * RenderTranscriptFile does the same for a JSON Lines transcript, one event per non-blank line.
 * Both then ask the builder for its standalone document.
 */
#include "workbench/chart/chart.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "workbench/chart/chart_builder.h"
#include "workbench/engine/event_json.h"

namespace protolab::workbench::chart {

std::string RenderSvg(const std::vector<Event>& events) {
  ChartBuilder builder;
  // Only the final document matters here, so the fragments each Add returns are dropped.
  for (const Event& event : events) (void)builder.Add(event);
  return builder.Document();
}

Error RenderTranscriptFile(const std::string& path, std::string& svg) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::New("chart " + path + ": cannot open");
  ChartBuilder builder;
  std::string line;
  // number counts every line, blank ones included, so errors name the line as it stands in the
  // file.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
      return Error::New("chart " + path + ":" + std::to_string(number) + ": not a JSON object");
    }
    Result<Event> event = EventFromJson(json);
    if (!event.ok()) return event.error().Wrap("chart " + path + ":" + std::to_string(number));
    (void)builder.Add(event.value());
  }
  // svg is written only after every line has parsed; on an error it keeps its old contents.
  svg = builder.Document();
  return Error();
}

}  // namespace protolab::workbench::chart
