#pragma once

// The one way a writer puts files into a target root: the strict preflight,
// the policy-aware file write with dry-run recording, directory creation, the
// default roots and the small shared pieces of every writer (the location
// resolver type, the not-ported note line, the manifest write).
//
// Every path a writer hands over is relative to the target root. Nothing is
// ever written outside the root: a relative path that climbs out, is absolute
// or holds a NUL byte is refused, a symbolic link met below the root (as a
// directory on the way or as the file itself) is never written through, and a
// file is never seen half-written (a new file is linked into place once
// whole, a replacing one renamed over the old from the write's staging
// directory inside the root, and a write that stages its new directories
// fills them there and moves each into place whole when it ends).

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "base/line_copy.hpp"
#include "base/text_sink.hpp"
#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::writer {

inline constexpr mode_t kFileMode = 0644;
// A file that holds secrets, such as literal values of servers' environments.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kExecMode = 0755;
inline constexpr mode_t kDirMode = 0755;

using manifest::LocationResolver;

// ---- Default roots -------------------------------------------------------

// The default root of `toolKey` below the home directory (".claude",
// ".codex", ".config/goose", ...); "" for the tools whose default root is the
// working directory (aider, chatgpt, claude-ai, cline, copilot, roo) and for
// unknown keys.
[[nodiscard]] std::string_view defaultHomeRelativeRoot(std::string_view toolKey);

// The user's home directory from HOME, or "" when it is unset.
[[nodiscard]] std::string homeDirectory();

// `root` when it is not empty, else the tool's default root: home joined with
// the home-relative root, "." for the working-directory tools. With no home
// directory a home-based default stays relative (".codex"). Never fails.
[[nodiscard]] std::string defaultRoot(std::string_view toolKey, std::string_view root = {});

// ---- Strict preflight ----------------------------------------------------

// The strict-mode refusal. Passes for a dry run, for a root that cannot be
// examined or is not a directory, for an empty or unlistable root, for any
// policy but strict, and when kestrove-manifest.json exists in the root or in
// its parent (status lookups follow links). Otherwise fails with
// refusing to write into non-empty "<root>" without --policy (strict mode). ...
// A root holding a NUL byte is refused whatever the options
// ("refusing root <root> with a NUL byte").
[[nodiscard]] Status preflightRoot(const std::string& root, const WriteOptions& options);

// ---- The check before a real write --------------------------------------

// What would stop a write into `root` part-way, found before its first byte
// from the dry run of the same write (`entries`, as the writer listed them):
// a directory the files go into, or the nearest existing one above a
// directory still to be made, that this process may not write to
// ("unwritable directory at <root-path quoted>: <reason>"); a link among the
// directories below the root ("refusing to follow symbolic link <path>",
// which the writer would refuse at that point: a `skills/` that points into
// a dotfiles repository stops the write here, before anything else is
// written); a file in the way of a directory ("mkdir <path>: not a
// directory"); and under overwrite a link or a directory where a file goes
// ("refusing to write through symbolic link <path>", "open <path>: is a
// directory"). Skipped entries are kept by the write and not looked at.
// Returns the room the write takes at most: every file written, rounded up
// to whole blocks, and a block for every directory it makes. Nothing is
// changed. Costs one lookup per directory and, under overwrite, per file.
[[nodiscard]] Result<std::int64_t> preflightWrite(const std::string& root,
                                                  std::span<const DryRunEntry> entries,
                                                  WritePolicy policy);

// An upper bound of the bytes a write of `bundle` takes in a root that holds
// nothing yet, from the sizes of its fields alone (no body or file is read):
// every body, file and session log counted three times (a text may stand in
// its own file, in a flattened document and in a report), every short field
// (names, descriptions, IDs, paths, settings) sixteen times (file names,
// headings, front matter and the manifest's escaped JSON), a 4 KiB block per
// item and 1 MiB for the layout's own files.
[[nodiscard]] std::int64_t writeSizeBound(const schema::Bundle& bundle);

// The check before a write into a root that holds nothing yet, without a
// dry run of the write: the root does not exist or is an empty directory,
// its nearest existing directory (the root itself, or the ancestor the
// root is made in) may be written to, and its file system has room for
// `bound` bytes with the margin of `checkFreeSpace`. Nothing below such a
// root can stop the write part-way (no link, no file in the way, no
// directory of anybody else's), so a write that passes needs no plan.
// Returns false when the root is not absent or empty, or when the disk
// might not take `bound` (the exact plan, from the dry run of the write,
// then decides); an unwritable directory is the error `preflightWrite`
// gives ("unwritable directory at <path quoted>: <reason>").
[[nodiscard]] Result<bool> preflightEmptyRoot(const std::string& root, std::int64_t bound);

// Whether the file system of `root` (or of its nearest existing ancestor)
// has room for `bytes` with a margin (a thirty-second part more, and 1 MiB
// for directory blocks and the file system's own needs). Errors: "not
// enough free space in <root quoted> to write: <n> bytes needed, <m>
// available", and "statfs <path>: ..." when it cannot be asked.
[[nodiscard]] Status checkFreeSpace(const std::string& root, std::int64_t bytes);

// ---- The target root -----------------------------------------------------

// One write into one root: the root as the writer formed it, the options, and
// what this write already created (directories, and in a dry run the files
// it recorded, so that a later file of the same path counts as existing just
// as it would in a real write). Not copyable; one per writer call.
class TargetRoot {
 public:
  TargetRoot(std::string root, const WriteOptions& options);
  ~TargetRoot();
  TargetRoot(const TargetRoot&) = delete;
  TargetRoot& operator=(const TargetRoot&) = delete;

  [[nodiscard]] const std::string& root() const { return root_; }
  [[nodiscard]] const WriteOptions& options() const { return options_; }
  [[nodiscard]] bool dryRun() const { return options_.DryRun; }

  // The root joined with `rel` and cleaned lexically (a root "." yields the
  // bare relative path): the form of dry-run entries and error texts.
  [[nodiscard]] std::string pathOf(std::string_view rel) const;

  // Creates root/`rel` with every missing directory on the way, mode 0755
  // (less the umask); `rel` "" is the root itself, whose own missing
  // ancestors are created too. Does nothing in a dry run. Errors:
  // "mkdir <path>: <reason>" (a file in the way gives "not a directory"), a
  // link below the root "refusing to follow symbolic link <path>", and the
  // refusal of an unsafe `rel` (see `writeFileWithPolicy`).
  [[nodiscard]] Status makeDirs(std::string_view rel);

  // From here on, a directory this write has to make below the root (outside
  // `.kestrove`) is made twice: empty at its place, which reserves the name
  // and gives the errors a plain mkdir would, and for its content in the
  // staging directory (`kStagingDir`), where nobody else looks. Its files are
  // written there under their own names, without a temporary file each, and
  // `finish` moves the whole directory over its empty twin. A killed run
  // leaves the content in the staging directory, which the next write into
  // the root clears. Does nothing in a dry run. A directory is made as
  // usual where the staging directory cannot be had, where a rename from it
  // to the new directory's place is refused (another file system or mount),
  // and where the new directory would inherit what its twin would not (a
  // set-group-ID or default-ACL parent).
  void stageNewDirectories();

  // Moves every staged directory into place and ends the staging (a later
  // `stageNewDirectories` starts it again). Where something was put into
  // the empty twin meanwhile, the staged entries are moved in one by one and
  // the policy decides as for any file that exists: kept under strict and
  // merge, replaced under overwrite (a directory or a link in the way is the
  // error `writeFileWithPolicy` gives). Every entry is tried; the first error
  // is returned. A writer that stages calls this before it writes its
  // manifest, so that a manifest never stands beside directories still
  // empty, and when it is done; the destructor does it too, for a write that
  // stopped at an error, ignoring what fails.
  [[nodiscard]] Status finish();

 private:
  friend Result<bool> writeFileWithPolicy(TargetRoot& target, std::string_view rel,
                                          std::string_view content, mode_t mode);
  friend Status replaceFile(TargetRoot& target, std::string_view rel, std::string_view content,
                            mode_t mode);
  friend Result<bool> writePartsWithPolicy(TargetRoot& target, std::string_view rel,
                                           std::span<const std::string_view> parts, mode_t mode);
  friend Result<bool> writeStreamWithPolicy(TargetRoot& target, std::string_view rel,
                                            const std::function<Status(base::TextSink&)>& produce,
                                            mode_t mode);
  friend Result<bool> copyFileWithPolicy(TargetRoot& target, std::string_view rel,
                                         const std::string& source, std::int64_t bytes, mode_t mode,
                                         std::int64_t* lines);
  friend Result<bool> copyFileFilteredWithPolicy(TargetRoot& target, std::string_view rel,
                                                 const std::string& source, std::int64_t bytes,
                                                 const base::ParallelLineFilter& filter,
                                                 std::int64_t& written, mode_t mode,
                                                 std::int64_t* lines);
  friend Result<bool> writeManifest(TargetRoot& target, const manifest::Manifest& m);

  // What goes into one file: `text` (or `parts` one after the other, when
  // there are any), or with `source` set the first `bytes` bytes of that
  // file, or with `produce` set what it hands to its sink.
  struct Body {
    std::string_view text;
    const std::string* source = nullptr;
    std::int64_t bytes = 0;
    // With `source`: each line goes through `filter`, and `written` gets the
    // bytes written; `lines` gets the lines copied (-1 when none were).
    const base::ParallelLineFilter* filter = nullptr;
    std::int64_t* written = nullptr;
    std::int64_t* lines = nullptr;
    const std::function<Status(base::TextSink&)>* produce = nullptr;
    std::span<const std::string_view> parts = {};
    // What a kept file (open at the descriptor given) is compared with in
    // place of `produce`: the manifest, stamped with the time of the one
    // that is there. Null: `produce`.
    const std::function<Status(int, base::TextSink&)>* compareProduce = nullptr;
  };

  [[nodiscard]] static std::span<const std::string_view> textParts(const Body& body);
  [[nodiscard]] static std::size_t textBytes(const Body& body);
  [[nodiscard]] Result<int> openRoot(bool create);
  using Change = base::WriteJournal::Change;
  // Records `change` of root/`rel` in the options' journal, when there is
  // one, with the device and inode of `made`, the new file, when given;
  // `unseen`: inside a staged directory (see `WriteJournal::record`). First
  // asks the options' `BeforeChange`, whose error is returned unrecorded.
  [[nodiscard]] Status note(Change change, std::string_view rel, const struct stat* made = nullptr,
                            bool unseen = false);
  // "interrupted" once an interrupting signal was noted (`base::interruption`).
  [[nodiscard]] Status checkInterrupted() const;
  [[nodiscard]] Result<int> openDir(std::string_view relDir, bool create);
  // Removes what killed runs left in the directory open at `fd` (relative path
  // `relDir`), once per directory and write; see `isStaleTempName`.
  void sweepOnce(std::string_view relDir, int fd);
  // The directory that takes the temporary file of a file in `relDir`: the
  // staging directory when it can be had (see `openStaging`), else -1 (the
  // temporary file then goes beside its target).
  [[nodiscard]] int stagingFor(std::string_view relDir);
  // Opens (with `create`, makes first) the staging directory and clears it of
  // stale temporary files; without `create` a missing one is left missing.
  void openStaging(bool create);
  // Closes the staging directory and removes it when empty, with the
  // `.kestrove` directory when this write made it and it is empty too.
  void closeStaging();
  // Creates a new temporary file in the directory open at `at`, its name in
  // `tmp`; -1 with errno set on failure.
  [[nodiscard]] int createTemp(int at, mode_t mode, std::string& tmp);
  // Copies the whole file open at `in` to a new temporary file in `at` with
  // its permission bits (flushed when `sync`), named in `tmp`; on failure
  // nothing is left. `full` names the target in errors.
  [[nodiscard]] Status copyToTemp(int in, int at, bool sync, std::string& tmp,
                                  const std::string& full);
  [[nodiscard]] Status moveBeside(const std::string& relDir, int dir, int& from, std::string& tmp,
                                  bool sync, const std::string& full);
  enum class Unnamed { kLinked, kExists, kNotMade };
  [[nodiscard]] Result<Unnamed> writeUnnamed(const std::string& rel, const std::string& relDir,
                                             int dir, const std::string& name, mode_t mode,
                                             const std::function<Status(int)>& content,
                                             std::string& tmp, const std::string& full);
  [[nodiscard]] int linkUnnamed(int fd, int dirFd, const char* name);
  [[nodiscard]] Result<bool> write(const std::string& rel, const Body& body, mode_t mode,
                                   bool replace);
  // Whether what stands at `name` in the directory open at `dir`, a file the
  // write keeps, is not what `body` makes: anything but a regular file (a
  // link is followed: a file linked from elsewhere is the same when it holds
  // the same bytes), another size, other bytes, or a source that cannot be
  // read. With `counted`, a streamed body is produced whole and its bytes
  // counted there (a dry run's record); else production stops at the first
  // difference. Errors: only what a producer returns.
  [[nodiscard]] Result<bool> keptDiffers(int dir, const std::string& name, const Body& body,
                                         std::int64_t* counted = nullptr);
  void closeCachedDirs();
  // The staged twin of the new directory `relDir`, just made empty in the
  // directory open at `parent`, opened; -1 when it is not to be staged.
  [[nodiscard]] int stageDir(const std::string& relDir, const std::string& parentRel, int parent);
  // Moves the entries of the staged directory open at `from` into the
  // directory open at `to` (relative path `relDir`), by the policy.
  [[nodiscard]] Status mergeStaged(int from, int to, const std::string& relDir);

  std::string root_;
  WriteOptions options_;
  int rootFd_ = -1;
  // Open directories below the root by relative path, so a tree of many files
  // costs one walk per directory, not one per file. Bounded; see openDir.
  std::map<std::string, int, std::less<>> dirFds_;
  std::unordered_set<std::string> recorded_;  // dry run: files already listed
  // Temporary files are named ".kestrove-tmp-<pid>-<counter>".
  std::string tempPrefix_;
  unsigned tempCounter_ = 0;
  std::unordered_set<std::string> swept_;  // directories already rid of stale temporary files
  // Directories this write created ("." for the root): nothing is in them
  // but what it put there, so they need no sweep, no look before a file is
  // written, and their subdirectories are made before they are opened.
  std::unordered_set<std::string> created_;
  // Temporary files of replacing files are written in one staging
  // directory, `kStagingDir`, and renamed across directories into place, so
  // a directory of thousands of files sees no temporary name come and go,
  // and a killed run leaves its temporary files in one place.
  enum class Staging { kUnopened, kOpen, kUnavailable };
  Staging staging_ = Staging::kUnopened;
  int kestroveFd_ = -1;
  int stagingFd_ = -1;
  bool madeKestrove_ = false;
  bool stagingSwept_ = false;
  // Directories on another file system than the staging directory (a mount
  // point below the root): their temporary files go beside their targets.
  std::unordered_set<std::string> besideDirs_;
  // New files are written without a name (O_TMPFILE) and linked into place
  // whole, except in directories whose file system cannot, and not at all
  // once a link of such a file has been refused.
  bool unnamedFiles_ = true;
  std::unordered_set<std::string> noUnnamedDirs_;
  enum class LinkVia { kUnknown, kDescriptor, kProc };
  LinkVia linkVia_ = LinkVia::kUnknown;
  // New directories staged by `stageNewDirectories`, in the order made: each
  // a directory whose parent is not staged, and its twin's name in the
  // staging directory.
  bool stageDirs_ = false;
  struct StagedDir {
    std::string rel;
    std::string parentRel;
    std::string stagedName;
  };
  std::vector<StagedDir> staged_;
  // Where a file that is there is read into to be compared with its new
  // content.
  std::vector<char> compareBuf_;
  std::map<std::string, std::size_t, std::less<>> stagedTops_;  // rel -> index in staged_
  // Every directory inside a staged one, the staged ones included.
  std::unordered_set<std::string> inStage_;
};

// Where a write keeps its temporary files, relative to the root. It lies
// below `.kestrove`, which snapshots and the rollback plan leave out, and is
// removed at the end of the write when empty (with `.kestrove` when the write
// made it), so a write into an empty directory leaves nothing else behind.
inline constexpr std::string_view kStagingDir = ".kestrove/tmp";

// Whether `name` is exactly the name of a writer's temporary file,
// ".kestrove-tmp-<pid>-<counter>" with both numbers in decimal without leading
// zeros. Such a file lives only while its write runs: one found by anybody
// else is stale (left by a run that was killed) or about to be renamed, and is
// never the user's. A real write removes the stale ones, regular files whose
// pid is not a running process (or is its own, on a file older than the
// process: an earlier run with the same pid), from the staging directory when
// it first opens it, with staged directories of such runs and all they hold,
// and from every directory it opens that it did not create itself (where
// earlier versions and writes beside the target left them), before its first
// file there; links, other directories and other names are left alone.
[[nodiscard]] bool isStaleTempName(std::string_view name);

// Removes from root/`kStagingDir` what runs that are over left there (their
// temporary files, however many links they have, and their staged
// directories), and the staging directory itself when that leaves it empty.
// Best effort. For the run that undoes a killed write under the root's lock.
void clearStaging(const std::string& root);

// Writes, keeps or records one file at root/`rel` and reports whether it was
// kept (skipped):
// - dry run: nothing on disk changes; the file counts as existing when any
//   entry is at the path (links not followed) or this write already recorded
//   it; skipped = policy is not overwrite and it exists. The entry {path,
//   bytes, skipped, "merge mode keeps existing file" or ""} is appended to
//   the options' list when there is one. A path the real write would refuse
//   (see Errors) is refused here too.
// - strict or merge, something at the path (a dangling link included): kept
//   as it is, skipped = true; with `Kept` in the options, first compared
//   with the content (sizes, then bytes, a link followed) and counted there
//   when it differs, as a dry run does for the files it lists as kept
//   (`DryRunEntry::Differs`).
// - otherwise the missing parent directories are created (0755) and the
//   file is written whole before it takes its place: a new one without a
//   name in its directory, then linked there (where the file system or the
//   system cannot, as a replacing one), or, in a staged directory (see
//   `TargetRoot::stageNewDirectories`), under its own name there, removed
//   again if its write fails; one that replaces a file in a
//   temporary file in the staging directory (`kStagingDir`), then renamed
//   over the target. A new file gets `mode` less the umask, a replaced file
//   keeps its permission bits. A regular file that already holds exactly the
//   content (the sizes first, then the bytes, compared with the text, the
//   source file or the pieces streamed) is left as it is, its inode and times
//   untouched, and counts as written (skipped = false). A merge never replaces a file that appeared
//   meanwhile. When the staging directory cannot be had safely (something
//   other than a private directory of ours at its path, a link on the way,
//   another file system) or the target's directory lies on another file
//   system, the temporary file goes beside the target.
// Errors, unwrapped: "mkdir <path>: ...", "open <path>: is a directory" for a
// directory at the path under overwrite, "refusing to write through symbolic
// link <path>" for a link at the path under overwrite, "refusing to follow
// symbolic link <path>" for a link among the directories below the root,
// "refusing path <rel> outside the target root" for a `rel` that is absolute
// or climbs out, "refusing path <rel> with a NUL byte", and the system's
// "open/write/rename <path>: ..." errors (the old file is then untouched).
[[nodiscard]] Result<bool> writeFileWithPolicy(TargetRoot& target, std::string_view rel,
                                               std::string_view content, mode_t mode = kFileMode);

// `writeFileWithPolicy` with the first `bytes` bytes of the regular file at
// `source` as the content (fewer when it has become shorter), copied without
// passing through this process where the file systems allow it. `source` is
// opened before anything is written and never through a link at its last
// element; a dry run records `bytes` without opening it. With `lines` given,
// the lines of what was copied (as `base::LineCounter` counts them) are
// counted into `*lines` from the source right after the copy, which is -1
// when the source was not read (the file kept, or a dry run). Errors besides those of
// `writeFileWithPolicy`: "open <source>: ...", "stat <source>: ...",
// "read <source>: ..." ("read <source>: not a regular file").
[[nodiscard]] Result<bool> copyFileWithPolicy(TargetRoot& target, std::string_view rel,
                                              const std::string& source, std::int64_t bytes,
                                              mode_t mode = kFileMode,
                                              std::int64_t* lines = nullptr);

// `writeFileWithPolicy` with the content given in `parts`, one after the
// other: a large body goes into its file between the lines around it without
// being copied into one text first.
[[nodiscard]] Result<bool> writePartsWithPolicy(TargetRoot& target, std::string_view rel,
                                                std::span<const std::string_view> parts,
                                                mode_t mode = kFileMode);

// `writeFileWithPolicy` with the content produced piece by piece: `produce`
// appends to the sink's buffer and flushes when it likes; the pieces go
// straight into the temporary file (a dry run only counts them). What
// `produce` returns as an error abandons the write (the old file stays).
// Under strict or merge a file that exists is kept without calling `produce`;
// a dry run calls it to count the bytes it records, also for a file it would
// keep, so its record is the one `writeFileWithPolicy` would make (one
// without `WriteOptions::CountBytes` records 0 bytes, uncalled). What is
// left in the sink's buffer when `produce` returns is written too (calling
// `finish` is not needed). A regular file that is there is compared with the
// pieces as they come, and left as it is when they make up its bytes; at the
// first piece that differs, what matched is copied from it ("write <path>:
// changed by another program while it was written" when it changed
// meanwhile, the file then untouched). Errors: those of `writeFileWithPolicy`, and
// whatever `produce` returns, unchanged.
[[nodiscard]] Result<bool> writeStreamWithPolicy(
    TargetRoot& target, std::string_view rel, const std::function<Status(base::TextSink&)>& produce,
    mode_t mode = kFileMode);

// `copyFileWithPolicy` with each line of the content (up to a line feed, or
// the last line without one) replaced by what `filter` makes of it, streamed:
// one line is held in memory at a time. `written` gets the bytes written (0
// when the file is kept or in a dry run, which records `bytes`), `*lines`
// when given the lines read (-1 when the source was not read). A file that is
// there is replaced, also when it holds these lines already. Errors besides those of
// `copyFileWithPolicy`: "read <source>: a line longer than 64 MiB cannot be
// rewritten", the old file then untouched.
[[nodiscard]] Result<bool> copyFileFilteredWithPolicy(TargetRoot& target, std::string_view rel,
                                                      const std::string& source, std::int64_t bytes,
                                                      const base::ParallelLineFilter& filter,
                                                      std::int64_t& written,
                                                      mode_t mode = kFileMode,
                                                      std::int64_t* lines = nullptr);

// Writes a file carried byte for byte (a skill's supporting file, a plugin
// file) at root/`rel`: its `Content` through `writeFileWithPolicy`, or, when
// its reader left the bytes on disk (`ContentPath` set), the first
// `ContentBytes` bytes of that file through `copyFileWithPolicy`. Every
// writer writes such files through this, so bytes left on disk are never
// written as an empty file: a source that has gone or cannot be read is the
// error "open <source>: ..." (or "read <source>: ..."), and nothing is
// written in its place.
[[nodiscard]] Result<bool> writeCarriedFile(TargetRoot& target, std::string_view rel,
                                            const schema::SkillFile& file, mode_t mode = kFileMode);

// The mode a carried file is written with: 0755 when it carries the execute
// bits ("exec", as readers mark a file with any of them set), else 0644, so
// a skill's script stays runnable wherever the skill goes.
[[nodiscard]] inline mode_t carriedFileMode(const schema::SkillFile& file) {
  return file.Mode == "exec" ? kExecMode : kFileMode;
}

// The bytes of a carried file for a writer that changes them before writing
// (plugin reference rewriting): `Content`, or the file at `ContentPath` read
// into `storage`. Errors: "open <source>: ...", "read <source>: ...",
// "read <source>: not a regular file".
[[nodiscard]] Result<std::string_view> carriedBytes(const schema::SkillFile& file,
                                                    std::string& storage);

// The body of a memory, a command or a skill, or an agent's system prompt,
// for every writer and report: `Body` (`SystemPrompt`),
// or, when its reader left the body on disk (`BodyPath` set), the
// `BodyBytes` bytes at `BodyOffset` of that file read into `storage`, so a
// writer holds one such body at a time. The file is opened only as a regular
// file and never through a link at its last element. A file that changed
// size since it was read, or is too short, is an error naming it, never an
// empty or a wrong body: "open <path>: ...", "stat <path>: ...",
// "read <path>: not a regular file", "read <path>: changed since it was read
// (<n> bytes, now <m>)", "read <path>: ...".
[[nodiscard]] Result<std::string_view> bodyText(const schema::Memory& memory, std::string& storage);
[[nodiscard]] Result<std::string_view> bodyText(const schema::Command& command,
                                                std::string& storage);
[[nodiscard]] Result<std::string_view> bodyText(const schema::Skill& skill, std::string& storage);
[[nodiscard]] Result<std::string_view> bodyText(const schema::Agent& agent, std::string& storage);

// Whether a memory has a body at all: one left on disk always has.
[[nodiscard]] inline bool hasBody(const schema::Memory& memory) {
  return !memory.BodyPath.empty() || !memory.Body.empty();
}

// Replaces root/`rel` whatever the policy (for configuration the writer edits
// in place), with the same safety as `writeFileWithPolicy`; a link at the
// path is refused. Does nothing and records nothing in a dry run.
[[nodiscard]] Status replaceFile(TargetRoot& target, std::string_view rel, std::string_view content,
                                 mode_t mode = kFileMode);

// Streams the encoded manifest to root/kestrove-manifest.json through
// `writeStreamWithPolicy`, mode 0644 (so strict and merge keep an existing one).
// Its degradations go to the write's `WriteOptions::Degradations` when set.
[[nodiscard]] Result<bool> writeManifest(TargetRoot& target, const manifest::Manifest& m);

// ---- Shared pieces of writers --------------------------------------------

// One hook's line in a not-ported note, without line feed:
// - `<name>` (event: <event>, language: <language>)
[[nodiscard]] std::string hookNoteLine(const schema::Hook& hook);

// The first item in bundle order whose ID is `id`, or null: what a location
// resolver answers from.
template <class T>
[[nodiscard]] const T* findByID(const std::vector<T>& items, std::string_view id) {
  for (const T& item : items) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}
template <class T>
[[nodiscard]] const T* findByID(const schema::List<T>& items, std::string_view id) {
  return findByID(items.items(), id);
}

}  // namespace ostrivel::writer
