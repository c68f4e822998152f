#pragma once

// The offline support report: a small record a user may hand to support. It
// makes no network request, lists no directory, reads no harness content and
// carries no path, user name or file content: fixed words, the program's
// version, a digest of the running executable, the build's system and the
// status of the home directory and of the four default harness roots in it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::doctor {

struct SupportTool {
  std::string Tool;
  std::string DefaultRootStatus;
};

struct SupportReport {
  std::int64_t SchemaVersion = 1;
  std::string Mode;
  std::string CLIVersion;
  std::string ExecutableSHA256;  // left out of the JSON when empty
  std::string ExecutableStatus;
  std::string OS;
  std::string Arch;
  std::string HomeStatus;
  std::string RootScope;
  std::vector<SupportTool> Tools;
  std::string Network;
  std::string Migration;
  std::string TargetRuntime;
};

// Builds the report; never fails (each problem becomes a status word).
[[nodiscard]] SupportReport Support(std::string_view version);

// The report as one line of compact JSON (no final newline).
[[nodiscard]] std::string EncodeSupportJson(const SupportReport& report);

// `version` when it is a release or development version we publish ("dev",
// "latest-" and eight digits, "v1.2" or "1.2.3"), else "unavailable".
[[nodiscard]] std::string supportVersion(std::string_view version);

// The status word of `path`, looked up without following a final link:
// "missing", "unavailable", "symlink_not_inspected", "not_directory",
// "directory_present" (owner may read and search) or "restricted_permissions".
[[nodiscard]] std::string directoryStatus(const std::string& path);

// The lower-case hex SHA-256 of the regular file `path` and "available", or
// an empty digest and "unavailable" when it cannot be opened, is not a
// regular file, is larger than `limit` bytes or changes size while read.
[[nodiscard]] std::pair<std::string, std::string> fileDigest(const std::string& path,
                                                             std::int64_t limit);

// `fileDigest` of the running executable with a limit of 128 MiB.
[[nodiscard]] std::pair<std::string, std::string> executableDigest();

}  // namespace ostrivel::doctor
