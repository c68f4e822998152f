#pragma once

// Reading below a directory without following a link: every element of a
// relative path is opened relative to its already open parent with
// O_NOFOLLOW, so a link planted in a transfer directory or a target home
// (as a directory on the way or as the file itself) is refused, never read
// through.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::codexsync {

using Fd = base::UniqueFd;

// Opens the directory `path`, following links at it (the user named it).
// Gives an invalid Fd when nothing is there. Errors: "open <path>: ...".
[[nodiscard]] Result<Fd> openUserDir(const std::string& path);

struct OpenFile {
  Fd fd;
  std::int64_t size = 0;
  std::uint32_t mode = 0;  // permission bits
};

// Opens the regular file `rel` below the directory open at `dirFd`, whose
// path `dirPath` names it in errors. nullopt when an element of the path
// does not exist. Errors: "refusing to follow symbolic link <path>",
// "open <path>: ...", "read <path>: not a regular file".
[[nodiscard]] Result<std::optional<OpenFile>> openBelow(int dirFd, const std::string& dirPath,
                                                        std::string_view rel);

// Reads the whole of `file` (`path` names it in errors). Fails with
// "read <path>: larger than <max> bytes" when it holds more than `maxBytes`
// (when not negative), and with "read <path>: ..." on a failed read.
[[nodiscard]] Result<std::string> readOpenFile(const OpenFile& file, const std::string& path,
                                               std::int64_t maxBytes = -1);

}  // namespace ostrivel::codexsync
