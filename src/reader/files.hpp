#pragma once

// How the readers open the files of a harness. There is one rule for every
// reader and every walk: a regular file is read, and so is a symbolic link
// whose final target is a regular file, wherever that target lies (dotfiles
// managers such as stow and chezmoi link a user's files into the home from a
// directory of their own); the status that comes with the content (size,
// mode, "exec") is the target's. Anything else is never opened for reading: a
// FIFO, socket or device is passed over before the open, and a file swapped
// in after that check is opened non-blocking and closed unread when fstat
// does not show a regular file. Nor is a file of the kernel's read, though
// it shows as a regular file: a link into /proc, /sys or /dev, or a file on
// one of the kernel's own file systems (`base::isKernelFile`), which a home
// or a cloned repository may carry in place of CLAUDE.md (/proc/self/environ
// would put the program's own environment, keys and all, into the bundle).
// Every read is held to `kMaxHarnessFileBytes`, checked while reading too,
// so a file that grows without end cannot take the memory.
//
// A read that fails for want of memory says nothing about the file: it is
// never passed over as unreadable (the item would be lost without the run
// failing), but ends the whole read, by `ReadOutOfMemory`, which the readers'
// entry points turn into their error (`readWhole`, reader/frame.hpp).

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"

namespace ostrivel::reader {

// The most a reader reads of one file, as the hub holds a whole bundle: a
// larger file is left out with the note "skipped <path>: N bytes, over the
// 4 GiB limit".
inline constexpr std::int64_t kMaxHarnessFileBytes = std::int64_t{4} << 30;

// Thrown by the reads below when a file cannot be read for want of memory;
// `what` is the read's error ("read <path>: cannot allocate memory"). It
// never leaves the reader module: `readWhole` (reader/frame.hpp) catches it.
class ReadOutOfMemory : public std::bad_alloc {
 public:
  explicit ReadOutOfMemory(std::string message) : message_(std::move(message)) {}
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Where a reader collects what it passed over, and what of it. The Claude
// Code and Codex readers give their bundle's `Warnings` and note every entry
// they pass over; the other readers note only a file that is there but cannot
// be read (`unreadableOnly`), since a user would never learn otherwise why
// a memory or a rule of theirs did not come along. Every one that has notes
// names a file over the size limit and a link into the kernel's files, which
// no user means to carry. A null one notes nothing.
class SkipNotes {
 public:
  SkipNotes(std::nullptr_t = nullptr) {}      // NOLINT: null notes nothing
  SkipNotes(std::vector<std::string>* notes)  // NOLINT: every note
      : notes_(notes), notRegular_(notes != nullptr), unreadable_(notes != nullptr) {}
  [[nodiscard]] static SkipNotes unreadableOnly(std::vector<std::string>& notes);
  // Every note but that of a file that cannot be read, for a reader that
  // names the directory such a file lies in instead.
  [[nodiscard]] static SkipNotes exceptUnreadable(std::vector<std::string>& notes);

  // Notes the entry at `path` that is neither a regular file nor a link to
  // one: "skipped <path>: not a regular file".
  void notRegular(const std::string& path) const;
  // Notes the entry at `path` that is, or links to, one of the kernel's files
  // (below /proc, /sys or /dev), with the note of `notRegular`.
  void kernelFile(const std::string& path) const;
  // Notes the file at `path` of `bytes` bytes, over `kMaxHarnessFileBytes`:
  // "skipped <path>: N bytes, over the 4 GiB limit".
  void tooLarge(const std::string& path, std::int64_t bytes) const;
  // Notes the file at `path` that could not be opened or read, `error` being
  // the file layer's "<op> <path>: <reason>": "skipped <path>: <reason>"
  // ("skipped <path>: permission denied").
  void unreadable(const std::string& path, const Error& error) const;
  // Whether `notRegular` notes anything.
  [[nodiscard]] bool notesNotRegular() const { return notRegular_; }

 private:
  void note(const std::string& path, std::string_view reason) const;

  std::vector<std::string>* notes_ = nullptr;
  bool notRegular_ = false;
  bool unreadable_ = false;
};

// The note for an entry at `path` that is neither a regular file nor a link
// to one: "skipped <path>: not a regular file".
[[nodiscard]] std::string notRegularFileNote(const std::string& path);

// Reads the entry at `path` that a directory listing or walk met as `type`
// (the entry's own type: a link is Symlink). A regular file, or a link whose
// target is one, gives its content and the status of what was read.
// nullopt, noted as no regular file: a dangling or looping link, a link to a
// directory or to a special file, a FIFO, socket or device, a file of the
// kernel's. nullopt, noted as unreadable: a file that cannot be opened or
// read (no permission), or one over `kMaxHarnessFileBytes`. nullopt without
// a note: a directory (walks descend it, listings pass it over) and a file
// larger than `maxBytes` when that is not negative and below the limit.
[[nodiscard]] std::optional<base::FileContent> readEntryFile(const std::string& path,
                                                             base::FileType type, SkipNotes notes,
                                                             std::int64_t maxBytes = -1);

// `readEntryFile` giving only the text.
[[nodiscard]] std::optional<std::string> readListedFile(const std::string& path,
                                                        base::FileType type, SkipNotes notes);

// The path to open for the entry at `path` met as `type`, for callers that
// read it in pieces themselves (`base::scanRegularFile`, which refuses a link
// and a file of the kernel's):
// the path itself for a regular file, the fully resolved target for a link to
// a regular file outside /proc, /sys and /dev; nullopt otherwise, with the
// note as `readEntryFile` gives it for an entry that is no regular file
// (whether it can be read is for the caller's open to tell).
[[nodiscard]] std::optional<std::string> entryFileToOpen(const std::string& path,
                                                         base::FileType type, SkipNotes notes);

// Reads the file a reader looks for by name (CLAUDE.md, settings.json,
// SKILL.md, a plugin manifest) whole, through links, with the failure as an
// error for the step to report: "open <path>: no such file or directory" (a
// dangling link too), "read <path>: is a directory", "read <path>: not a
// regular file" for a FIFO, socket or device, which is never opened, and for
// a file of the kernel's, "read <path>: N bytes, over the 4 GiB limit".
[[nodiscard]] Result<std::string> readHarnessFile(const std::string& path);

// `readHarnessFile` for a file a reader takes when it is there and otherwise
// goes without (GOOSE.md, OPENCLAW.md, a ChatGPT export file): nullopt when
// it is missing (or below something that is no directory) or a directory;
// nullopt noted in `notes` when it is there but is no regular file, is over
// the limit or cannot be read.
[[nodiscard]] std::optional<std::string> readOptionalHarnessFile(const std::string& path,
                                                                 SkipNotes notes);

// `readOptionalHarnessFile` with the status of what was read.
[[nodiscard]] std::optional<base::FileContent> readOptionalHarnessFileContent(
    const std::string& path, SkipNotes notes);

}  // namespace ostrivel::reader
