/*
 * Turns the two environment settings into an optional student, checking them as a pair first, then
 * the id, then the secret file's size bounds.
 */
#include "classroom/course_secret.h"

#include <cstdlib>

#include "classroom/bounded_file.h"
#include "classroom/student_flag.h"

namespace protolab::classroom {
namespace {

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both come back as "", so the two are treated alike.
  return value != nullptr ? value : "";
}

Error Invalid(const char* name, const std::string& reason) {
  return Error::New(std::string("invalid setting ") + name + ": " + reason);
}

}  // namespace

Result<std::string> ReadSecretFile(const std::string& path) {
  Result<std::string> secret = ReadFileUpTo(path, kMaxSecretBytes);
  if (!secret.ok()) return secret.error();
  // A 31-byte file fails here; ReadFileUpTo has already refused any file over 65536 bytes.
  if (secret.value().size() < kMinSecretBytes) {
    return Error::New("want at least " + std::to_string(kMinSecretBytes) + " bytes");
  }
  return secret;
}

Result<std::optional<Student>> LoadStudentSettings() {
  const std::string path = Setting(kSecretFileSetting);
  const std::string id = Setting(kStudentIdSetting);
  if (path.empty() && id.empty()) return std::optional<Student>();
  if (id.empty()) {
    return Invalid(kStudentIdSetting,
                   std::string("must be set together with ") + kSecretFileSetting);
  }
  if (path.empty()) {
    return Invalid(kSecretFileSetting,
                   std::string("must be set together with ") + kStudentIdSetting);
  }
  // The id is checked before the file is opened, so a bad id never reads the secret.
  if (std::string problem = CheckStudentId(id); !problem.empty()) {
    return Invalid(kStudentIdSetting, problem);
  }
  Result<std::string> secret = ReadSecretFile(path);
  // Read errors are reported under the setting's name, e.g. "invalid setting
  // PROTOLAB_FLAG_SECRET_FILE: want at least 32 bytes".
  if (!secret.ok()) return Invalid(kSecretFileSetting, secret.error().Message());
  return std::optional<Student>(Student{std::move(secret).value(), id});
}

}  // namespace protolab::classroom
