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

// Where a reader collects what it passed over, and what of it. The Claude
// Code and Codex readers give their bundle's `Warnings` and note every entry
// they pass over; the other readers note only a file that is there but cannot
// be read (`unreadableOnly`), since a user would never learn otherwise why
// a memory or a rule of theirs did not come along. A null one notes nothing.
class SkipNotes {
 public:
  SkipNotes(std::nullptr_t = nullptr) {}      // NOLINT: null notes nothing
  SkipNotes(std::vector<std::string>* notes)  // NOLINT: every note
      : notes_(notes), notRegular_(notes != nullptr) {}
  [[nodiscard]] static SkipNotes unreadableOnly(std::vector<std::string>& notes);

  // Notes the entry at `path` that is neither a regular file nor a link to
  // one: "skipped <path>: not a regular file".
  void notRegular(const std::string& path) const;
  // Notes the file at `path` that could not be opened or read, `error` being
  // the file layer's "<op> <path>: <reason>": "skipped <path>: <reason>"
  // ("skipped <path>: permission denied").
  void unreadable(const std::string& path, const Error& error) const;
  // Whether `notRegular` notes anything.
  [[nodiscard]] bool notesNotRegular() const { return notRegular_; }

 private:
  std::vector<std::string>* notes_ = nullptr;
  bool notRegular_ = false;
};

// The note for an entry at `path` that is neither a regular file nor a link
// to one: "skipped <path>: not a regular file".
[[nodiscard]] std::string notRegularFileNote(const std::string& path);

// Reads the entry at `path` that a directory listing or walk met as `type`
// (the entry's own type: a link is Symlink). A regular file, or a link whose
// target is one, gives its content and the status of what was read.
// nullopt, noted as no regular file: a dangling or looping link, a link to a
// directory or to a special file, a FIFO, socket or device. nullopt, noted as
// unreadable: a file that cannot be opened or read (no permission). nullopt
// without a note: a directory (walks descend it, listings pass it over) and a
// file larger than `maxBytes` when that is not negative.
[[nodiscard]] std::optional<base::FileContent> readEntryFile(const std::string& path,
                                                             base::FileType type, SkipNotes notes,
                                                             std::int64_t maxBytes = -1);

// `readEntryFile` giving only the text.
[[nodiscard]] std::optional<std::string> readListedFile(const std::string& path,
                                                        base::FileType type, SkipNotes notes);

// The path to open for the entry at `path` met as `type`, for callers that
// read it in pieces themselves (`base::scanRegularFile`, which refuses a link):
// the path itself for a regular file, the fully resolved target for a link to
// a regular file; nullopt otherwise, with the note as `readEntryFile` gives it
// for an entry that is no regular file (whether it can be read is for the
// caller's open to tell).
[[nodiscard]] std::optional<std::string> entryFileToOpen(const std::string& path,
                                                         base::FileType type, SkipNotes notes);

// Reads the file a reader looks for by name (CLAUDE.md, settings.json,
// SKILL.md, a plugin manifest) whole, through links, with the failure as an
// error for the step to report: "open <path>: no such file or directory" (a
// dangling link too), "read <path>: is a directory", "read <path>: not a
// regular file" for a FIFO, socket or device, which is never opened.
[[nodiscard]] Result<std::string> readHarnessFile(const std::string& path);

// `readHarnessFile` for a file a reader takes when it is there and otherwise
// goes without (GOOSE.md, OPENCLAW.md, a ChatGPT export file): nullopt when
// it is missing (or below something that is no directory) or a directory;
// nullopt noted in `notes` when it is there but is no regular file or cannot
// be read.
[[nodiscard]] std::optional<std::string> readOptionalHarnessFile(const std::string& path,
                                                                 SkipNotes notes);

}  // namespace ostrivel::reader
