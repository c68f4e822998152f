#pragma once

// The Claude Code reader: a Claude Code home (by default ~/.claude) into a
// bundle. Its steps run in a fixed order and each failure becomes one warning
// line, the step's prefix followed by the error's text:
//
//   1. CLAUDE.md           "CLAUDE.md: "           one global instruction
//   2. settings.json       "settings.json: "       settings, MCP servers
//   3. skills/             "skills/: "             one skill per directory with SKILL.md
//   4. agents/             "agents/: "             one agent per *.md
//   5. agent-memory/       "agent-memory/: "       subagents' memory files
//   6. commands/           "commands/: "           top-level and enabled plugins' commands
//   7. enabled plugins     "plugins/: "            plugins and their agents
//   8. hooks/              "hooks/: "              one hook per *.py / *.sh
//   9. projects/-/memory/, else memory/   "memory/: "   one memory per *.md
//  10. session files, only on request    (never warns)
//  11. identity distillation
//
// So an empty root yields six warnings: CLAUDE.md, settings.json, skills/,
// agents/, hooks/ and memory/ (agent-memory/, commands/ and plugins may be
// absent without a word).
//
// Front-matter values in double quotes are read as YAML reads them (the
// writer quotes what YAML would not take bare). The first-run skill a writer
// leaves in skills/0-kestrove-init, unchanged and alone in its directory, is
// the program's own text and is not read as a skill; changed, it is.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/fs.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Reads the Claude Code home at `root` (made absolute first); with
// `includeSessions` the session files are carried as analytics too, their
// bytes as `sessionContent` says (with kCarriedOnDisk the bytes of the
// skills' supporting files stay on disk too, and so do the bodies of skills
// and agents (their system prompts) past the first kHeldBodyBytes and those of
// memories and commands past kPackedBodyBytes each, the memories and commands
// themselves packed, but for the ones rewritten on reading (older brand names),
// read for the identity (a voice memory, the first memory naming the user)
// or by the writers before writing (the first-run skill's), the ones of skills
// without a description (the manifest's phrase), and blank ones; plugin
// agents stay in memory). The only error is "abs root: <cause>";
// everything below the root that cannot be read ends in fewer items and
// warning lines, never in an error.
[[nodiscard]] Result<schema::Bundle> ReadClaudeCodeWithOptions(
    const std::string& root, bool includeSessions,
    SessionContent sessionContent = SessionContent::kInMemory);

// `ReadClaudeCodeWithOptions` without session files.
[[nodiscard]] Result<schema::Bundle> ReadClaudeCode(const std::string& root);

// How many bytes of the bodies of skills and agents a read that may leave
// them on disk holds all the same, the first it meets: taking a body from its
// file again when it is written costs more time than a few megabytes held (a
// home of some thousands of files is written as fast as before), and what
// is held stays the same whatever the home's size past that. Memories and
// commands are packed as they are read (see kPackedItemBytes), so holding
// their bodies costs little memory: each one up to kPackedBodyBytes is held
// until they make kPackedBodiesBytes in all (what the temporary file may
// take, and what memory holds when no such file can be had), and the rest
// stay on disk. The environment variable OSTRIVEL_HELD_BODY_BYTES, when it
// is a decimal number, gives another figure for the first and caps the
// others (tests give 0, so every body that can stays on disk).
inline constexpr std::int64_t kHeldBodyBytes = std::int64_t{4} << 20;
inline constexpr std::int64_t kPackedBodyBytes = std::int64_t{256} << 10;
inline constexpr std::int64_t kPackedBodiesBytes = std::int64_t{64} << 20;

// How many bytes of packed memories and commands a read that may leave
// bodies on disk keeps in memory; the rest go to a temporary file until they
// are written (see schema::List::keepPacked). The environment variable
// OSTRIVEL_PACKED_ITEM_BYTES, when it is a decimal number, gives another
// figure (for tests).
inline constexpr std::size_t kPackedItemBytes = std::size_t{256} << 10;

// What a read may still hold of the bodies it could leave on disk.
struct HeldBodies {
  std::int64_t left = 0;
  std::int64_t packedEach = 0;  // the largest body of a packed item held
  std::int64_t packedLeft = 0;  // what packed items may still hold of bodies
  // Whether a body of `bytes` stays in memory, counted when it does.
  bool hold(std::size_t bytes) {
    if (static_cast<std::int64_t>(bytes) > left) return false;
    left -= static_cast<std::int64_t>(bytes);
    return true;
  }
  // Whether the body of a memory or command, `bytes` long, stays with it,
  // counted when it does.
  bool holdPacked(std::size_t bytes) {
    const auto n = static_cast<std::int64_t>(bytes);
    if (n > packedEach || n > packedLeft) return false;
    packedLeft -= n;
    return true;
  }
};

// Where an item's body lies in the file it was read from, for
// a reader that leaves bodies on disk (see `Memory::BodyPath`).
struct BodyPlace {
  std::string path;  // the regular file (a link's resolved target)
  std::int64_t offset = 0;
  std::int64_t bytes = 0;
  std::int64_t fileBytes = 0;
  std::int64_t fileMTime = 0;  // nanoseconds since the epoch
  std::string phrase;  // the recall phrase
};

// The place of `body`, the last `body.size()` bytes of the `read` bytes read
// from the entry at `path` that a listing met as `type`, `info` the status of
// what was read and `statBytes` the size fstat gave before reading; nullopt
// when the body had better stay in memory: a blank one (nothing to gain), one
// read from a file whose size was not what was read (it changed meanwhile, or
// tells no size, as procfs and some FUSE files), one whose link cannot be
// resolved.
[[nodiscard]] std::optional<BodyPlace> bodyPlace(const std::string& path, base::FileType type,
                                                 const base::FileInfo& info,
                                                 std::int64_t statBytes, std::size_t read,
                                                 std::string_view body);

// Moves `place` into the on-disk fields of `item` and empties its `Body`
// (an agent's `SystemPrompt`); the phrase goes only to a record that keeps
// one.
template <class T>
void leaveBodyOnDisk(T& item, BodyPlace&& place) {
  std::string* held = nullptr;
  if constexpr (requires { item.SystemPrompt; }) {
    held = &item.SystemPrompt;
  } else {
    held = &item.Body;
  }
  held->clear();
  held->shrink_to_fit();
  item.BodyPath = std::move(place.path);
  item.BodyOffset = place.offset;
  item.BodyBytes = place.bytes;
  item.BodyFileBytes = place.fileBytes;
  item.BodyFileMTime = place.fileMTime;
  if constexpr (requires { item.BodyPhrase; }) item.BodyPhrase = std::move(place.phrase);
}

// Rewrites older spellings of the product's name, in three passes that do not
// repeat: "OstriVel" to "Ostrivel", then "Ostrivel AI" to "Ostrivel", then
// "Kestrove" to "Ostrivel" (so "Kestrove AI" ends as "Ostrivel AI").
[[nodiscard]] std::string normalizeLegacyBrand(std::string text);

}  // namespace ostrivel::reader
