// The page's files, embedded into the executable at build time.
#pragma once

#include <string_view>

namespace protolab::workbench::web {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view contentType;
  std::string_view body;
};

const Asset* FindAsset(std::string_view path);

}  // namespace protolab::workbench::web
