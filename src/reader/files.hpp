#pragma once

// How the readers open the files of a harness. There is one rule for every
// reader and every walk: a regular file is read, and so is a symbolic link
// whose final target is a regular file, wherever that target lies (dotfiles
// managers such as stow and chezmoi link a user's files into the home from a
// directory of their own); the status that comes with the content (size,
// mode, "exec") is the target's. Anything else is never opened for reading: a
// FIFO, socket or device is passed over before the open, and a file swapped
// in after that check is opened non-blocking and closed unread when fstat
// does not show a regular file.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"

namespace ostrivel::reader {

// Where a reader collects what it passed over: the bundle's `Warnings` for the
// Claude Code and Codex readers, null for readers that report nothing.
using SkipNotes = std::vector<std::string>*;

// The note for an entry at `path` that is neither a regular file nor a link
// to one: "skipped <path>: not a regular file".
[[nodiscard]] std::string notRegularFileNote(const std::string& path);

// Reads the entry at `path` that a directory listing or walk met as `type`
// (the entry's own type: a link is Symlink). A regular file, or a link whose
// target is one, gives its content and the status of what was read.
// nullopt, with the note above in `notes` (when not null): a dangling or
// looping link, a link to a directory or to a special file, a FIFO, socket or
// device. nullopt without a note: a directory (walks descend it, listings pass
// it over), a file larger than `maxBytes` when that is not negative, and a
// file that cannot be read.
[[nodiscard]] std::optional<base::FileContent> readEntryFile(const std::string& path,
                                                             base::FileType type, SkipNotes notes,
                                                             std::int64_t maxBytes = -1);

// `readEntryFile` giving only the text.
[[nodiscard]] std::optional<std::string> readListedFile(const std::string& path,
                                                        base::FileType type, SkipNotes notes);

// The path to open for the entry at `path` met as `type`, for callers that
// read it in pieces themselves (`base::scanRegularFile`, which refuses a link):
// the path itself for a regular file, the fully resolved target for a link to
// a regular file; nullopt otherwise, with the note as `readEntryFile` gives it.
[[nodiscard]] std::optional<std::string> entryFileToOpen(const std::string& path,
                                                         base::FileType type, SkipNotes notes);

// Reads the file a reader looks for by name (CLAUDE.md, settings.json,
// SKILL.md, a plugin manifest) whole, through links, with the failure as an
// error for the step to report: "open <path>: no such file or directory" (a
// dangling link too), "read <path>: is a directory", "read <path>: not a
// regular file" for a FIFO, socket or device, which is never opened.
[[nodiscard]] Result<std::string> readHarnessFile(const std::string& path);

}  // namespace ostrivel::reader
