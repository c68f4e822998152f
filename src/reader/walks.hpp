#pragma once

// Directory walks shared by the readers. Every walk visits a tree in lexical
// order, depth first, a directory's entries in byte order of their names, and
// never reports an error: a directory that cannot be listed is skipped with
// its contents and a file that cannot be read is skipped.
//
// Safety: only regular files are read, so a FIFO, socket or device in a
// user's tree is passed over (opening a FIFO would block). A symbolic link is
// never followed into a directory; a link to a regular file is read only when
// its final target lies inside the walked root, and then the size limit and
// the "exec" mark come from the target, not from the link (whose own mode is
// always 0777 on Linux).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/fs.hpp"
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
// gives no entries.
void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit);

// Reads the files that `walkTree` meets below one root, following links to
// files only while their targets stay inside that root. The root's resolved
// path is looked up once, on the first link.
class WalkedFileReader {
 public:
  explicit WalkedFileReader(std::string root);

  // The content and status of `entry` when it is a regular file, or a link
  // whose final target is a regular file inside the root (the status then is
  // the target's). nullopt for anything else, for a file larger than
  // `maxBytes` when that is not negative, and on any failure.
  [[nodiscard]] std::optional<base::FileContent> read(const WalkEntry& entry,
                                                      std::int64_t maxBytes = -1);

  // The path `read` would open for `entry`: its own path for a regular file,
  // the resolved target for a link to a regular file inside the root; nullopt
  // for anything else.
  [[nodiscard]] std::optional<std::string> pathToRead(const WalkEntry& entry);

 private:
  std::string root_;
  std::optional<std::string> realRoot_;
  bool realRootFailed_ = false;
};

inline constexpr std::string_view kSkillMainFile = "SKILL.md";

// Plugin files larger than this are left out; a file of exactly this size is kept.
inline constexpr std::int64_t kMaxPluginFileBytes = 2 * 1024 * 1024;

// The skill-file walk: every file below `skillDir` except `mainFile` (a path
// relative to `skillDir`), as {relative path, whole content, no mode}.
// Nothing is skipped by name, size or content.
[[nodiscard]] std::vector<schema::SkillFile> walkSkillFiles(
    const std::string& skillDir, std::string_view mainFile = kSkillMainFile);

// The plugin-file walk: every file below `pluginDir` with its relative path,
// content and `modeString` mode, except below directories named ".git",
// "node_modules" or "__pycache__", files named ".DS_Store" or ending in "~",
// files over `kMaxPluginFileBytes`, and files with a NUL in their first 4096
// bytes.
[[nodiscard]] std::vector<schema::PluginFile> walkPluginFiles(const std::string& pluginDir);

// The subagent a memory file belongs to: the first element of `rel` when the
// path has more than one element and that element does not end in ".md".
[[nodiscard]] std::string agentNameFromMemoryPath(std::string_view rel);

// The agent-memory walk over `harnessRoot`/agent-memory: appends one item per
// file, except files whose own name begins with "." (files inside a directory
// so named are kept). A missing directory adds nothing and is no error; the
// error is the failure to look the directory up ("lstat <dir>: ..."), the
// step's warning. Items: ID "agentmem-" + slug of the relative path, Agent by
// `agentNameFromMemoryPath`, Path, Content, Mode, Source "agent-memory/" + path.
[[nodiscard]] Status walkAgentMemory(const std::string& harnessRoot,
                                     std::vector<schema::AgentMemory>& out);

}  // namespace ostrivel::reader
