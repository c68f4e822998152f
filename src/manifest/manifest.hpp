#pragma once

// The import manifest, kestrove-manifest.json: what an import should have
// carried over (one check per identity field, principle and item, with where it
// landed and a phrase to look for), the lossy steps it knowingly took and the
// target's limitations. Writers build it with `Build`, add their limitations
// and degradations, and write `Encode`'s bytes at the root; verification and
// the strict preflight read it back.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::manifest {

inline constexpr std::string_view kManifestFileName = "kestrove-manifest.json";
inline constexpr std::string_view kManifestVersion = "kestrove-manifest.v1";

// Check kinds. `Build` asks the location resolver only for the eight item kinds.
inline constexpr std::string_view kKindIdentity = "identity";
inline constexpr std::string_view kKindPrinciple = "principle";
inline constexpr std::string_view kKindSkill = "skill";
inline constexpr std::string_view kKindMemory = "memory";
inline constexpr std::string_view kKindAgent = "agent";
inline constexpr std::string_view kKindAgentMemory = "agent_memory";
inline constexpr std::string_view kKindCommand = "command";
inline constexpr std::string_view kKindPlugin = "plugin";
inline constexpr std::string_view kKindHook = "hook";
inline constexpr std::string_view kKindMCP = "mcp";
inline constexpr std::string_view kKindAgentLifecycle = "agent_lifecycle";
inline constexpr std::string_view kKindHookSmokeTest = "hook_smoke_test";

// One assertion about the imported root. Empty texts other than ID and Kind
// are left out of the file.
struct Check {
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string ExpectedLocation;  // root-relative, "/"-separated; "" when not on disk
  std::string RecallPhrase;
  std::string ExpectedBehavior;
  bool operator==(const Check&) const = default;
};

// One documented lossy step. Source and the counts are left out of the file
// when empty or zero.
struct Degradation {
  std::string Kind;
  std::string Source;
  std::string Reason;
  std::int64_t SourceCount = 0;
  std::int64_t TargetCount = 0;
  bool operator==(const Degradation&) const = default;
};

struct Manifest {
  std::string ManifestVersion;
  std::string SourceTool;
  std::string TargetTool;
  base::Time ImportedAt;
  std::string BundleSchema;
  std::vector<Check> Checks;  // written as null when empty
  std::vector<Degradation> KnownDegradations;
  std::vector<std::string> TargetLimitations;

  // Append at the end; nothing is sorted or deduplicated.
  void Limit(std::string text) { TargetLimitations.push_back(std::move(text)); }
  void Degrade(Degradation d) { KnownDegradations.push_back(std::move(d)); }

  bool operator==(const Manifest&) const = default;
};

// Where a writer put an item: (kind, item ID) -> root-relative "/"-separated
// path of the file that holds it, or "" when the kind has no file of its own
// or no item has that ID. The first item in bundle order with the ID wins.
using LocationResolver = std::function<std::string(std::string_view kind, std::string_view id)>;

// The trimmed text, cut to its first 40 characters (code points); "" for a
// blank text.
[[nodiscard]] std::string recallPhrase(std::string_view text);

// The manifest of importing `bundle` into `targetTool`, stamped `importedAt`
// (shown in UTC): one check per identity field, principle and item, in the
// fixed order identity, principles, skills, memories, agents, agent memories,
// commands, plugins, hooks, MCP servers. `resolve` is called once per item of
// the eight item kinds, in that order; a null `resolve` answers "" for all.
// No degradations or limitations: the writer adds them.
[[nodiscard]] Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
                             const LocationResolver& resolve, base::Time importedAt);
// The same, stamped with the current time.
[[nodiscard]] Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
                             const LocationResolver& resolve);

// The file's bytes: two-space indented JSON, members in declaration order,
// the program's string escapes, no final newline.
[[nodiscard]] std::string Encode(const Manifest& m);

// Reads a manifest back from its JSON text. Unknown members are ignored;
// missing ones stay empty. Errors: the JSON parse error, or
// "<key>: want <type>" for a member of the wrong type.
[[nodiscard]] Result<Manifest> Parse(std::string_view json);

// Reads and parses root/kestrove-manifest.json. Errors: the file error
// ("open <path>: ...") or "parse <path>: <cause>".
[[nodiscard]] Result<Manifest> ReadManifest(const std::string& root);

}  // namespace ostrivel::manifest
