// The course secret and the settings that give a lab machine its student.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace protolab::classroom {

inline constexpr size_t kMinSecretBytes = 32;
inline constexpr size_t kMaxSecretBytes = 65536;

// The secret file's bytes as they are (no newline is trimmed). Errors name no
// byte of the secret: "cannot read the file: REASON", "want at least 32
// bytes", "want at most 65536 bytes".
Result<std::string> ReadSecretFile(const std::string& path);

inline constexpr char kSecretFileSetting[] = "PROTOLAB_FLAG_SECRET_FILE";
inline constexpr char kStudentIdSetting[] = "PROTOLAB_STUDENT_ID";

struct Student {
  std::string secret;
  std::string id;
};

// Reads PROTOLAB_FLAG_SECRET_FILE and PROTOLAB_STUDENT_ID (unset or empty
// means unset): none when neither is set, the student when both are valid,
// else "invalid setting NAME: REASON".
Result<std::optional<Student>> LoadStudentSettings();

}  // namespace protolab::classroom
