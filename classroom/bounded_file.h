// Reads a small file whole, refusing one that grows past a limit, so that a
// device or endless pipe named by mistake cannot hang or exhaust the reader.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace protolab::classroom {

// The file's bytes as they are. Errors: "cannot read the file: REASON",
// "want at most N bytes". They never quote the contents.
Result<std::string> ReadFileUpTo(const std::string& path, size_t maxBytes);

}  // namespace protolab::classroom
