// Keys and flag texts are settings: environment variables whose built-in
// defaults are the lab's standard values. They are read for the selected
// protocol only, and never logged.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace protolab::scenario {

struct Setting {
  enum class Form { kKeyText, kFlagText, kStrictFlagText };

  const char* name;    // environment variable
  std::string* value;  // holds the built-in default; replaced by a set variable
  Form form;
  size_t length = 0;  // for flag texts
};

// Reads every setting (unset or empty keeps the default), checks its form and
// that the named pairs differ. The error reads "invalid setting NAME: REASON"
// and never quotes a value. Nothing is replaced unless all are valid.
Error LoadSettings(const std::vector<Setting>& settings,
                   const std::vector<std::pair<const char*, const char*>>& mustDiffer = {});

}  // namespace protolab::scenario
