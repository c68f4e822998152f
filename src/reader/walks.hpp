#pragma once

// Directory walks shared by the readers. Every walk visits a tree in lexical
// order, depth first, a directory's entries in byte order of their names, and
// never reports an error: a directory that cannot be listed is skipped with
// its contents and a file that cannot be read is skipped, each noted as
// unreadable ("skipped <path>: permission denied") in the `notes` a walk is
// given.
//
// Links: a symbolic link is never followed into a directory, so a walk stays
// in its tree and cannot loop. A link whose final target is a regular file is
// read through the link wherever the target lies (dotfiles managers link a
// user's files into the home from elsewhere), and then the size limit and the
// "exec" mark come from the target, not from the link (whose own mode is
// always 0777 on Linux). Only regular files are opened: a dangling link, a
// link to a directory or to a special file, and a FIFO, socket or device are
// passed over unopened with the note "skipped <path>: not a regular file" in
// the `notes` a walk is given (see reader/files.hpp), so the Claude Code and
// Codex readers can report what they left out.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "reader/files.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// One entry met by `walkTree`.
struct WalkEntry {
  std::string path;     // the walked root joined with `rel`
  std::string rel;      // relative to the walked root, "/"-separated, never empty
  base::FileType type;  // of the entry itself: a link is Symlink
  [[nodiscard]] std::string_view name() const;
};

enum class WalkAction { Continue, SkipDir };

// Calls `visit` for every entry below `root` (not for `root` itself).
// Returning SkipDir for a directory leaves out everything below it. Links are
// never descended. A `root` that is not a directory (a link to one included)
// gives no entries. A directory that cannot be listed, `root` included, is
// noted as unreadable in `notes`.
void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit);
void walkTree(const std::string& root, SkipNotes notes,
              const std::function<WalkAction(const WalkEntry&)>& visit);

// Notes in `notes` the directory `dir`, which a reader looks into for an
// item's main file, as unreadable when it cannot be listed ("skipped <dir>:
// permission denied"); nothing when it can.
void noteUnreadableDir(const std::string& dir, SkipNotes notes);

// `readEntryFile` (reader/files.hpp) for an entry met by `walkTree`.
[[nodiscard]] std::optional<base::FileContent> readWalkedFile(const WalkEntry& entry,
                                                              SkipNotes notes,
                                                              std::int64_t maxBytes = -1);

inline constexpr std::string_view kSkillMainFile = "SKILL.md";

// Plugin files larger than this are left out; a file of exactly this size is kept.
inline constexpr std::int64_t kMaxPluginFileBytes = 2 * 1024 * 1024;

// The skill-file walk: every file below `skillDir` except `mainFile` (a path
// relative to `skillDir`), as {relative path, whole content, "exec" when any
// execute bit of the file is set (so a skill's script stays runnable in the
// target)}.
// Nothing is skipped by name, size or content. Entries that are not files go
// to `notes`. With `bytesOnDisk` no file is read: each is opened (so one that
// cannot be read is still left out) and its bytes stay where they are,
// `ContentPath` naming the regular file that holds them (a link's resolved
// target) and `ContentBytes` its size.
[[nodiscard]] std::vector<schema::SkillFile> walkSkillFiles(const std::string& skillDir,
                                                            SkipNotes notes,
                                                            std::string_view mainFile = kSkillMainFile,
                                                            bool bytesOnDisk = false);

// A link met where a reader looks for skill directories is never taken as
// one: the walk of a skill's files is never rooted through a link, as it never
// descends one. When the link at `path` leads to a directory holding
// `mainFile`, the skill left out is noted as "skipped <path>: not a regular
// file"; any other link there is passed over as a stray file would be.
void noteLinkedSkillDir(const std::string& path, std::string_view mainFile, SkipNotes notes);

// The plugin-file walk: every file below `pluginDir` with its relative path,
// content and `modeString` mode, except below directories named ".git",
// "node_modules" or "__pycache__", files named ".DS_Store" or ending in "~",
// files over `kMaxPluginFileBytes`, and files with a NUL in their first 4096
// bytes. Entries that are not files go to `notes`.
[[nodiscard]] std::vector<schema::PluginFile> walkPluginFiles(const std::string& pluginDir,
                                                              SkipNotes notes);

// The subagent a memory file belongs to: the first element of `rel` when the
// path has more than one element and that element does not end in ".md".
[[nodiscard]] std::string agentNameFromMemoryPath(std::string_view rel);

// The agent-memory walk over `harnessRoot`/agent-memory: appends one item per
// file, except files whose own name begins with "." (files inside a directory
// so named are kept). A missing directory adds nothing and is no error; the
// error is the failure to look the directory up ("lstat <dir>: ..."), the
// step's warning. Items: ID "agentmem-" + slug of the relative path, Agent by
// `agentNameFromMemoryPath`, Path, Content, Mode, Source "agent-memory/" + path.
// Entries that are not files go to `notes`.
[[nodiscard]] Status walkAgentMemory(const std::string& harnessRoot,
                                     std::vector<schema::AgentMemory>& out, SkipNotes notes);

}  // namespace ostrivel::reader
