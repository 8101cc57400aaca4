// Keys and flag texts are settings: environment variables whose built-in
// defaults are the lab's standard values. They are read for the selected
// protocol only, and never logged. On a machine given a student (course secret
// and student id), each protocol's flag text is that student's own instead.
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
  // For a protocol's flag text: the protocol whose student flag replaces it.
  const char* studentFlagProtocol = nullptr;
};

// The setting of a protocol's flag text, with the protocol's flag length.
Setting FlagSetting(const char* name, std::string* value, Setting::Form form, const char* protocol);

// Reads the student settings, then every setting (unset or empty keeps the
// default), checks its form and that the named pairs differ. With a student,
// a flag setting must be unset and its value becomes the student's flag. The
// error reads "invalid setting NAME: REASON" and never quotes a value.
// Nothing is replaced unless all are valid.
Error LoadSettings(const std::vector<Setting>& settings,
                   const std::vector<std::pair<const char*, const char*>>& mustDiffer = {});

}  // namespace protolab::scenario
