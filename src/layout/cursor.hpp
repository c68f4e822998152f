#pragma once

// The Cursor layout as the Cursor writer lays it out and the Cursor reader
// reads it back. A root whose path ends with ".cursor" is Cursor's own
// directory (~/.cursor) and holds everything itself; any other root is a
// project, and everything but .cursorrules and the import manifest lives in
// its .cursor directory:
//
//   [.cursor/]rules/00-kestrove-core.mdc        identity sections and global instructions
//   [.cursor/]rules/mem-<type>-<slug>.mdc       one rule per memory
//   [.cursor/]rules/skill-<slug>.mdc            one rule per skill
//   [.cursor/]kestrove-assets/<slug>/<path>     the skill's files
//   [.cursor/]rules/agent-<slug>.mdc            one rule per subagent
//   [.cursor/]mcp.json                          "mcpServers"
//   [.cursor/]rules/zz-kestrove-hooks-lost.mdc  the hooks notice (never read back)
//   kestrove-manifest.json                      the import manifest
//   [.cursor/]rules/0-kestrove-init.mdc         the first-run rule
//   .cursorrules                                the legacy single rule file
//   [.cursor/]rules/*.mdc, *.md                 any other rule: a project instruction
//
// Keep the names here: a file the writer names is what the reader recognises.

#include <string>
#include <string_view>
#include <vector>

#include "layout/identity.hpp"
#include "layout/main_frame.hpp"

namespace ostrivel::layout {

inline constexpr std::string_view kCursorTool = "cursor";

// The name that makes a root Cursor's own directory (a suffix test on the
// root's path, case-sensitive: /srv/x.cursor counts too).
inline constexpr std::string_view kCursorDirName = ".cursor";

inline constexpr std::string_view kCursorRulesDir = "rules";
inline constexpr std::string_view kCursorMcpFile = "mcp.json";
inline constexpr std::string_view kCursorMcpServersKey = "mcpServers";
inline constexpr std::string_view kCursorAssetsDir = "kestrove-assets";
// Always at the root itself, in both layouts.
inline constexpr std::string_view kCursorLegacyRulesFile = ".cursorrules";
// A project's MCP file, relative to the project (what the project MCP
// migration reads and writes too).
inline constexpr std::string_view kCursorProjectMcpFile = ".cursor/mcp.json";

// Every rule's front matter says whether Cursor applies it always. A skill's
// rule is written with "false", which the reader takes off again: the key is
// Cursor's, not the skill's.
inline constexpr std::string_view kCursorAlwaysApplyKey = "alwaysApply";
inline constexpr std::string_view kCursorSkillAlwaysApply = "false";

// Rule files: the writer names them ".mdc"; the reader takes ".md" too.
inline constexpr std::string_view kCursorRuleExt = ".mdc";
inline constexpr std::string_view kCursorMarkdownExt = ".md";

// What a rule file's stem (its name without ".mdc", then without ".md")
// says it holds.
inline constexpr std::string_view kCursorMemoryPrefix = "mem-";
inline constexpr std::string_view kCursorSkillPrefix = "skill-";
inline constexpr std::string_view kCursorAgentPrefix = "agent-";
inline constexpr std::string_view kCursorCoreStem = "00-kestrove-core";
inline constexpr std::string_view kCursorHooksStemPrefix = "zz-kestrove-hooks";
inline constexpr std::string_view kCursorHooksNoticeStem = "zz-kestrove-hooks-lost";
// The first-run rule is layout::kInitCursorFileName (layout/firstrun.hpp).

// The items read from .cursorrules, the core rule and any other rule.
inline constexpr std::string_view kCursorLegacyRulesID = "cursor-cursorrules";
inline constexpr std::string_view kCursorCoreID = "cursor-kestrove-core";
inline constexpr std::string_view kCursorCoreTitle = "Core (kestrove-core)";
inline constexpr std::string_view kCursorRuleIDPrefix = "cursor-rule-";

// The core rule's body: the identity sections and the global instructions
// under "# " headings, an instruction without a title under a bare "# ".
inline constexpr MainFileFrame kCursorCoreFrame{.opening = {},
                                                .lead = "# ",
                                                .userVoice = true,
                                                .itemSections = {},
                                                .itemLead = {},
                                                .untitled = {},
                                                .guardedHeadings = {},
                                                .guardsUnderscored = false,
                                                .opensItemSection = nullptr};

// The paragraph that opens every subagent rule, and the words by which the
// reader knows a first paragraph for it.
inline constexpr std::string_view kCursorCustomModeMarker =
    "**Intended as a Cursor Custom Mode** — create manually in Cursor UI with this system prompt.";
inline constexpr std::string_view kCursorCustomModeWords = "Cursor Custom Mode";

// The section the writer appends to a skill's body when the skill has files.
inline constexpr std::string_view kCursorAssetsHeading = "## Assets (imported from source harness)";

// The prefix of every path in a root's layout: "" for Cursor's own
// directory, ".cursor/" for a project.
[[nodiscard]] constexpr std::string_view cursorLayoutPrefix(std::string_view root) {
  return root.ends_with(kCursorDirName) ? std::string_view() : std::string_view(".cursor/");
}

// Where the layout's parts lie below a root whose absolute path is
// `absRoot`, relative to that root: `cursorLayoutPrefix` and each name.
struct CursorPaths {
  std::string rulesDir;
  std::string mcpFile;
  std::string assetsDir;
};

[[nodiscard]] inline CursorPaths cursorRelativePaths(std::string_view absRoot) {
  const std::string prefix(cursorLayoutPrefix(absRoot));
  return CursorPaths{prefix + std::string(kCursorRulesDir), prefix + std::string(kCursorMcpFile),
                     prefix + std::string(kCursorAssetsDir)};
}

// A skill's asset file as its rule lists it, relative to the rules directory,
// one line: "- `../kestrove-assets/<slug>/<path>`" and a line feed.
[[nodiscard]] inline std::string cursorAssetLine(std::string_view slug, std::string_view path) {
  std::string out = "- `../";
  out += kCursorAssetsDir;
  out += '/';
  out += slug;
  out += '/';
  out += path;
  out += "`\n";
  return out;
}

// The identity sections that open the core rule, texts as they are (not
// trimmed): `identitySections` with "# " headings.
[[nodiscard]] inline std::string cursorIdentityText(std::string_view mission,
                                                    std::string_view voice,
                                                    const std::vector<std::string>& principles,
                                                    std::string_view userVoice) {
  return identitySections("# ", mission, voice, principles, userVoice);
}

}  // namespace ostrivel::layout
