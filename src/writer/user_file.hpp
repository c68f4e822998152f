#pragma once

// A file of the user's own that a write edits in place instead of replacing
// it with a file of its own (Codex's config.toml, Goose's config.yaml): read
// as it stands before the edit is planned, and replaced by the edited text
// only if it still stands so when the edit is made.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

struct UserFile {
  bool exists = false;  // false: nothing at the path
  std::string data;     // its bytes ("" when it is missing)
};

// root/`rel` (a file name of the root, such as "config.toml") as it stands:
// missing, or the bytes of a regular file. Errors: the lstat and read errors,
// "refusing to write through symbolic link <path>" for a link at the path,
// and "<rel> <path> is not a regular file" for a directory or any other file.
// <path> is `target.pathOf(rel)`.
[[nodiscard]] Result<UserFile> readUserFile(const TargetRoot& target, std::string_view rel);

// Replaces root/`rel` with `after` through `replaceFile` if the file still
// stands as it did when it was read (`existed`, and then the bytes `before`);
// else fails with "<rel> <path> changed while the import ran; file left
// unchanged", the file untouched. A file it creates gets `mode`; one that
// was there keeps its own.
[[nodiscard]] Status replaceUserFileIfUnchanged(TargetRoot& target, std::string_view rel,
                                                bool existed, std::string_view before,
                                                std::string_view after, mode_t mode = kFileMode);

}  // namespace ostrivel::writer
