#pragma once

// What one write did to the files of a root, in the order it did it, so that
// a write that fails part-way can be undone: the directories and files it
// made, and the files it replaced. A file left as it was (kept by the policy,
// or already holding the content) is not in it.
//
// A change is recorded just before it is made, with the inode of the new
// file, so that an undo removes or puts back only what the write really put
// at the path (see `rollback::undoWrite`). A journal can also be kept on
// disk, in the root's `.kestrove`, each change appended as it is recorded
// (not flushed: it is there for a process killed outright, which no handler
// sees, and the kernel keeps what was written): the next run under the
// root's lock finds the journal of a write that never ended and undoes it.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::base {

// The journal's place in a root, relative to it.
inline constexpr std::string_view kJournalDir = ".kestrove";
inline constexpr std::string_view kJournalName = "write-journal";

class WriteJournal {
 public:
  enum class Change { kCreatedDir, kCreatedFile, kReplacedFile };
  struct Entry {
    Change change;
    std::string path;  // as the writer formed it: its root joined with the relative path
    // The new file's device and inode (0 for a directory, or when unknown).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  // What the run did to the root before the write, which an undo after a
  // kill has to know: the snapshot it took (its name in the root's
  // rollback directory), and which directories it made.
  struct Before {
    std::string snapshotName;  // "" when there was nothing to keep
    bool madeRoot = false;
    bool madeKestrove = false;
    bool madeRollbackDir = false;
  };

  WriteJournal() = default;
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;
  ~WriteJournal();

  std::vector<Entry> entries;

  // From here on every change is also appended to root/.kestrove/write-journal,
  // which is made (with `.kestrove`, 0700, when missing) at the first change,
  // so a write that changes nothing leaves no journal. `before` opens it.
  void keepOnDisk(std::string root, Before before);

  // Records `change` of `path` (`rel` below the root) before it is made.
  // With `later`, a change nobody sees yet (inside a directory staged out of
  // sight), the append waits for the next `flush` or immediate record, so
  // that a write of thousands of staged files appends once. A failure to
  // append stops the on-disk journal and is kept for `diskError`; the change
  // is still recorded in memory.
  void record(Change change, std::string path, std::string_view rel, std::uint64_t device = 0,
              std::uint64_t inode = 0, bool later = false);

  // Appends what waits: called before staged changes come into sight.
  void flush();

  // Why the on-disk journal could not be made or appended to, if it could not.
  [[nodiscard]] const std::optional<Error>& diskError() const { return diskError_; }

  // Whether `.kestrove` was made for the journal.
  [[nodiscard]] bool madeKestrove() const { return madeKestrove_; }

  // Removes the journal from disk: the write it records is over (done, or
  // undone). Errors: "remove <path>: ...".
  [[nodiscard]] Status discard();

 private:
  [[nodiscard]] Status open();
  [[nodiscard]] Status create(int dir, std::string_view head);
  [[nodiscard]] Status append(std::string_view record);

  std::string root_;
  Before before_;
  bool onDisk_ = false;
  bool madeKestrove_ = false;
  UniqueFd fd_;
  std::optional<Error> diskError_;
  std::string pending_;
};

// A journal found on disk, read back: the entries with paths of `root`
// joined with the relative ones, and what the run did before its write.
struct FoundJournal {
  WriteJournal::Before before;
  std::vector<WriteJournal::Entry> entries;
};

// Reads root/.kestrove/write-journal, never through a link; nullopt when
// there is none. A record cut short at its end (the run killed while it was
// appended) is left out. Errors: "open <path>: ...", "read <path>: ...",
// "<path>: not a journal of this version of ostrivel".
[[nodiscard]] Result<std::optional<FoundJournal>> readJournal(const std::string& root);

// Removes root/.kestrove/write-journal; gone already is no error.
[[nodiscard]] Status removeJournal(const std::string& root);

}  // namespace ostrivel::base
