#pragma once

// Reading the files of a directory someone else may have filled: a hub that
// came through a shared repository or a copy (rsync, tar, a USB stick), a
// transfer directory, a snapshot, an imported root. A file is read only when
// it is a regular file: a named pipe or a device is never read (nothing can
// hang a run or feed it without end), a link is followed only as the caller
// allows, and what is read is held to a size limit that the error names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::base {

// How a link on the way to the file is met.
enum class LinkRule {
  // Every element of the path is opened relative to its already open parent
  // without following a link: "refusing to follow symbolic link <path>".
  kNever,
  // Links are followed, but the file they end at must lie inside the
  // directory: "<path>: reached through a link that leaves <dir>". The file is
  // looked at through a path-only descriptor first, so a named pipe or a
  // device it leads to is never opened.
  kWithinDir,
};

// A regular file open for reading.
struct DirFile {
  UniqueFd fd;
  std::int64_t size = 0;   // as fstat gave it when the file was opened
  std::uint32_t mode = 0;  // permission bits
};

// Opens the directory `path` for the reads below it, following links at it
// (the user named it). An invalid descriptor when nothing is there. Errors:
// "open <path>: ...".
[[nodiscard]] Result<UniqueFd> openDir(const std::string& path);

// Opens the regular file `rel` below the directory open at `dirFd`, whose
// path `dirPath` names it in messages. nullopt when the file or a directory on
// the way does not exist. Errors: those of `links`; "refusing path <rel>: it
// climbs out of <dir>" for a ".." element; "<path>: a named pipe, not a
// regular file" (a character device, a directory, ...); "open <path>: ...".
[[nodiscard]] Result<std::optional<DirFile>> openFileIn(int dirFd, const std::string& dirPath,
                                                        std::string_view rel,
                                                        LinkRule links = LinkRule::kNever);

// Reads the whole of `file` (`path` names it in messages). With `maxBytes` not
// negative, a file larger than that fails with "<path>: N bytes, over the
// 16 MiB limit", checked against its size before a byte is read and again
// while reading, in case it grows. Errors also "read <path>: ...".
[[nodiscard]] Result<std::string> readDirFile(const DirFile& file, const std::string& path,
                                              std::int64_t maxBytes);

// The bytes of `file` handed to a JSON parse in pieces, held to `maxBytes`
// as `readDirFile` holds them. `file` must outlive the source.
[[nodiscard]] JsonSource dirFileSource(const DirFile& file, const std::string& path,
                                       std::int64_t maxBytes);

// `openDir`, `openFileIn` and `readDirFile` in one: the bytes of `rel` in the
// directory `dir`, or nullopt when the directory or the file does not exist.
[[nodiscard]] Result<std::optional<std::string>> readFileIn(const std::string& dir,
                                                            std::string_view rel,
                                                            std::int64_t maxBytes,
                                                            LinkRule links = LinkRule::kNever);

// What a file type that is not a regular file is, for messages: "a named
// pipe", "a directory", ...
[[nodiscard]] std::string_view fileTypeName(std::uint32_t statMode);

// A size limit as messages give it: "512 MiB", "4 GiB", "1000 bytes".
[[nodiscard]] std::string sizeLimitText(std::int64_t bytes);

// What a file of `bytes` bytes over the limit `maxBytes` is, for messages:
// "5368709121 bytes, over the 4 GiB limit".
[[nodiscard]] std::string overLimitText(std::int64_t bytes, std::int64_t maxBytes);

}  // namespace ostrivel::base
