#pragma once

// The central harness hub's foundation: the three tools that sync through it,
// their default roots, target lists and root overrides, where the hub lies,
// the JSON files every hub record goes through, and the read-only git state of
// the hub path. Nothing here prints.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

namespace ostrivel::harnesssync {

inline constexpr std::string_view kClaudeCode = "claude-code";
inline constexpr std::string_view kCodex = "codex";
inline constexpr std::string_view kCursor = "cursor";

// The hub's own files, relative to the hub directory.
inline constexpr std::string_view kManifestFile = "ostrivel-harness-sync.json";
inline constexpr std::string_view kBundleFile = "bundle.json";
inline constexpr std::string_view kAutoFile = "auto-sync.json";

// Where the hub lies when neither a path nor OSTRIVEL_SYNC_HUB names it,
// relative to the home directory.
inline constexpr std::string_view kHubEnv = "OSTRIVEL_SYNC_HUB";

// A tool and the absolute root of its harness.
struct SyncTarget {
  std::string Tool;
  std::string Root;
  bool operator==(const SyncTarget&) const = default;
};

struct GitStatus {
  bool IsGit = false;
  std::string RepoRoot;
  std::string Branch;
  std::string Head;
  bool Dirty = false;
  // Not part of the record's JSON: the query that did not finish within its
  // deadline and was killed, named with its repository, for a warning; empty
  // when none was.
  std::string TimedOut;
  bool operator==(const GitStatus&) const = default;
};

// How long one git query of the hub's status may run before it is killed.
inline constexpr std::chrono::milliseconds kGitDeadline{10'000};

// Lower-cased and trimmed, "claude" and "claudecode" mapped to "claude-code"
// and "openai-codex" to "codex"; any other name comes back only lower-cased
// and trimmed.
[[nodiscard]] std::string normalizeTool(std::string_view name);
[[nodiscard]] bool supportsTool(std::string_view name);

// A comma-separated target list: normalised keys in order of first
// occurrence, blanks and repeats skipped.
[[nodiscard]] Result<std::vector<std::string>> ParseTargets(std::string_view list);

// A comma-separated tool=/path list: normalised key to cleaned absolute path;
// a later override for a tool replaces an earlier one.
[[nodiscard]] Result<std::map<std::string, std::string>> ParseRootOverrides(std::string_view list);

// The tool's default root under the home directory (.claude, .codex,
// .cursor); a missing home leaves the bare relative name.
[[nodiscard]] Result<std::string> DefaultRoot(std::string_view tool);

// OSTRIVEL_SYNC_HUB when set (cleaned), else ~/.ostrivel/harness-sync/current.
[[nodiscard]] Result<std::string> DefaultHubDir();
// The explicit path when not blank, else `DefaultHubDir`.
[[nodiscard]] Result<std::string> ResolveHubDir(std::string_view explicitPath);

// The hub directory of the repository at the absolute path `repo`:
// `<repo>/.ostrivel/harness-sync`. A repository may come from elsewhere with
// a committed link there, which would send every write through it: a hub
// whose existing part is reached through a link that leaves the repository
// (or dangles) is refused with "refusing hub directory <hub>: reached through
// a link that leaves the repository <repo>". A link that stays inside is
// followed.
[[nodiscard]] Result<std::string> RepoHubDir(const std::string& repo);

// Trimmed, "~" and a leading "~/" expanded to the home directory, made
// absolute against the current directory and cleaned lexically.
[[nodiscard]] Result<std::string> cleanAbsPath(std::string_view path);

// The hub's JSON byte form for a record already encoded with `JsonWriter`
// (two-space indent): written to a temporary file beside `path` and renamed
// over it (mode 0644), with any missing parent directories made 0755, so a
// crash never leaves a half-written hub file. One newline is appended.
[[nodiscard]] Status writeJSON(const std::string& path, std::string_view encoded);

// The largest hub manifest and auto-sync recipe read back, and the largest
// hub bundle (a harness with items of a gigabyte and more still fits).
inline constexpr std::int64_t kMaxHubRecordBytes = std::int64_t{16} << 20;
inline constexpr std::int64_t kMaxHubBundleBytes = std::int64_t{4} << 30;

// The bytes of the file `name` in the directory `dir`, or nullopt when it (or
// the directory) does not exist. A hub may have come from elsewhere (a shared
// repository, a copy), so only a regular file is read, never a named pipe or
// a device, a link only while it ends inside `dir`, and at most `maxBytes`.
// Errors: those of `base::openFileIn` and `base::readDirFile`, naming the path
// and the limit.
[[nodiscard]] Result<std::optional<std::string>> readHubFile(const std::string& dir,
                                                             std::string_view name,
                                                             std::int64_t maxBytes);

// The parsed file `name` of `dir`, read as `readHubFile` reads it, or nullopt
// when it does not exist. Errors: the read or parse failure, naming the path.
[[nodiscard]] Result<std::optional<nlohmann::json>> readJSON(
    const std::string& dir, std::string_view name, std::int64_t maxBytes = kMaxHubRecordBytes);

// Creates `path` and every missing ancestor with `mode`.
[[nodiscard]] Status makeDirAll(const std::string& path, unsigned mode);

// The git state of the hub path (or of its nearest existing ancestor). git
// is asked read-only, without a shell, with optional locks off, and with the
// repository's fsmonitor hook and content filters disabled through overrides
// in the environment, which no name in the repository can redirect; a git
// that ignores those overrides is not asked for the dirty state when the
// repository has filters. A failed query leaves its field empty. Each query
// runs without a terminal (no tty on its standard input or as /dev/tty,
// prompts off) and is killed after kGitDeadline; then no further query is
// asked and `TimedOut` names the one killed.
[[nodiscard]] Result<GitStatus> DetectGitStatus(std::string_view hubPath);

// Record encoders, in field order, onto a writer.
void encodeSyncTarget(base::JsonWriter& w, const SyncTarget& t);
void encodeGitStatus(base::JsonWriter& w, const GitStatus& g);

// Field decoders shared by the hub records: a member missing or null leaves
// the field alone; a member of another JSON type fails naming `key`.
[[nodiscard]] Status decodeString(const nlohmann::json& obj, std::string_view key, std::string& out);
[[nodiscard]] Status decodeBool(const nlohmann::json& obj, std::string_view key, bool& out);
[[nodiscard]] Status decodeInt(const nlohmann::json& obj, std::string_view key, std::int64_t& out);
[[nodiscard]] Status decodeStrings(const nlohmann::json& obj, std::string_view key,
                                   std::vector<std::string>& out);
[[nodiscard]] Status decodeSyncTarget(const nlohmann::json& obj, SyncTarget& out);

}  // namespace ostrivel::harnesssync
