#pragma once

// Which files of an assistant's home a sanitised snapshot may take: the
// source tools and their roots, and the one walk that inspect, plan and apply
// all see a home through, so a plan lists exactly what apply later writes.
// Every regular file met is kept (a harness file of the tool, read, redacted
// and copied), blocked (listed with a reason, never read) or ignored (neither
// copied nor listed).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::distill {

// Why a file whose name a copy must not carry (`base::isUnsafeCopyPath`) is
// blocked.
inline constexpr std::string_view kUnsafePathReason = "unsafe relative path";

// The largest file a snapshot keeps.
inline constexpr std::int64_t kMaxFileBytes = 2'097'152;

struct Source {
  std::string tool;         // "claude", "codex" or "cursor"
  std::string defaultRoot;  // the tool's root below the home directory
  std::string root;         // absolute; an existing directory (a link to one is followed)
};

// Trims and lower-cases `source` ("" means "claude"), picks the tool and
// resolves `root` ("" means the tool's default). Errors: "unsupported source
// %q (supported: claude, codex, cursor)", the status error of a missing
// root, "source root is not a directory: <root>".
[[nodiscard]] Result<Source> resolveSource(std::string_view source, std::string_view root);

// One kept or blocked entry as the walk hands it on.
struct WalkEntry {
  std::string rel;  // "/"-separated; a blocked directory's ends in "/"
  bool include = false;
  std::string reason;  // empty for a kept file
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits, 0777
  // The open directory holding the entry and its name there, so a kept file
  // is opened as the very entry the walk classified (valid during the call).
  int dirFd = -1;
  std::string name;
  std::string path;  // root joined with the relative path, for messages
};

using WalkVisit = std::function<Status(const WalkEntry& entry)>;

// Walks the tree at `root` depth first in lexical order, following `root`
// itself when it is a link but no link below it. Blocked directories are
// listed and not descended; links, devices and other non-regular files are
// passed over. A walk error or a visit error ends the walk and is returned.
[[nodiscard]] Status walk(const std::string& root, std::string_view tool, const WalkVisit& visit);

struct Outcome {
  bool include = false;
  std::string reason;  // empty with include false: ignored
};

// The outcome of the regular file at `rel` of `size` bytes.
[[nodiscard]] Outcome classify(std::string_view tool, std::string_view rel, std::int64_t size);

// Why the directory at `rel` is not walked, or "" when it is.
[[nodiscard]] std::string_view blockedDirReason(std::string_view rel);

// Why a file is blocked by its name, from the lower-cased relative path and
// base name, or "".
[[nodiscard]] std::string_view blockedFileReason(std::string_view lowerRel,
                                                 std::string_view lowerBase);

// Whether the lower-cased relative path ends in a text extension.
[[nodiscard]] bool isTextish(std::string_view lowerRel);

}  // namespace ostrivel::distill
