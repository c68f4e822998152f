#pragma once

// The Codex-native files of a bundle's items, besides AGENTS.md:
//
//   memories/imported-claude/<file>.md   one per memory, and INDEX.md
//   skills/<slug>/SKILL.md and files     one directory per skill
//   agent-memory/<cleaned path>          subagents' memory files
//   skills/<slug of agent-<name>>/SKILL.md  one specialist playbook per agent
//   prompts/command-<slug>.md            one prompt per command
//
// Every file goes through `writeFileWithPolicy` under the target's options;
// names from bundle fields become slugs and relative paths are cleaned by
// `cleanKestroveRel` (a rejected path is skipped without error). Each write
// function returns the first failing write's error, unchanged; files written
// before it stay.

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/file_writer.hpp"
#include "writer/item_names.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

// ---- Native memories -----------------------------------------------------

// `text` with every CR and LF made a space, then trimmed: one front-matter value.
[[nodiscard]] std::string frontmatterLine(std::string_view text);

// The memory's ID trimmed and without a leading "mem-": what its file is
// named by, unless that is empty.
[[nodiscard]] std::string_view codexMemoryIDStem(std::string_view id);

// The memory's file name: slug of the trimmed ID without a leading "mem-", or
// of the name when nothing is left, plus ".md" ("mem-style" gives style.md).
[[nodiscard]] std::string codexMemoryFilename(const schema::Memory& m);

// The root-relative path of the memory's native file.
[[nodiscard]] std::string codexMemoryPath(const schema::Memory& m);

// The native file: front matter with id (when set), name, description (when
// set), type ("user" when empty) and "source: ostrivel-import", then the
// trimmed body and a line feed. Values are single lines, bare unless YAML
// would read them as something else (`yamlFrontmatterValue`). `body` is the
// memory's (see `bodyText`).
[[nodiscard]] std::string codexNativeMemoryBody(const schema::Memory& m, std::string_view body);

// Writes each memory's native file in bundle order, then INDEX.md, which lists
// every memory (also one whose file was kept because the name was taken).
[[nodiscard]] Status writeCodexMemories(TargetRoot& target,
                                        const schema::List<schema::Memory>& memories);

// ---- Skills ----------------------------------------------------------------

// The root-relative directory of a skill named `name`: skills/<slug>.
[[nodiscard]] std::string codexSkillDir(std::string_view name);

// The directory of the skill that stands for an agent filed under `name`
// (the agent's name, or the one `DistinctNames` gives it where agents are
// named alike but for letter case): skills/<slug of "agent-" + name>.
[[nodiscard]] std::string codexAgentSkillDir(std::string_view name);

// The names the skills and agents of a bundle are filed under below skills/,
// where both kinds share the directory: a skill's name is the one
// `DistinctNames` gives it among the skills, an agent's the one it gives it
// among the agents, for `codexSkillDir` and `codexAgentSkillDir`. An agent
// whose skill's directory would be a skill's (the agent "foo" beside the
// user's own skill "agent-foo", or "!!!" beside "agent") is filed under
// `base::slugWithHash` of its name's slug and its kind and name instead, so
// the user's skill keeps the directory it would have without the agent, and
// which item moves does not hang on the order of the items. Without such
// names each item is filed under the name `DistinctNames` gives it.
// A writer and its location resolver each ask for every skill in bundle
// order and for every agent in bundle order (the one kind before, after or
// between the other's), so both name the same directories.
class CodexSkillNames {
 public:
  CodexSkillNames(const schema::List<schema::Skill>& skills,
                  const schema::List<schema::Agent>& agents);

  // The name the next skill, `skill`, is filed under.
  [[nodiscard]] std::string nextSkill(const schema::Skill& skill) { return skills_.next(skill); }

  // The name the next agent, `agent`, is filed under.
  [[nodiscard]] std::string nextAgent(const schema::Agent& agent);

 private:
  DistinctNames<schema::Skill> skills_;
  DistinctNames<schema::Agent> agents_;
  // The directories (their names below skills/) of all the skills that an
  // agent's skill could share, and of the agents' skills given so far.
  std::unordered_set<std::string> taken_;
};

// A SKILL.md: front matter with name and description, then the other
// `fields` in ascending byte order of their keys (a key is folded onto one
// line, quoted where YAML would not read it bare as itself, and left out
// when that leaves it empty; "name" and "description" are not repeated),
// every scalar a double-quoted `yamlScalar`, a map or a list the YAML block
// `appendFrontmatterCollection` writes; then the
// trimmed body and a line feed.
[[nodiscard]] std::string codexSkillMarkdown(std::string_view name, std::string_view description,
                                             const schema::FrontmatterMap& fields,
                                             std::string_view body);

// Writes skills/<slug of the name>/SKILL.md and the skill's files (mode 0644
// whatever their mode); with `dir`, into that directory instead.
[[nodiscard]] Status writeCodexSkill(TargetRoot& target, const schema::Skill& skill);
[[nodiscard]] Status writeCodexSkill(TargetRoot& target, const schema::Skill& skill,
                                     const std::string& dir);

// ---- Agent memory and agent skills ------------------------------------------

// The bundle's agent memories grouped by the slug of their Agent, built once
// so that finding an agent's files costs no scan over all of them, and where
// each is written below agent-memory/.
class AgentMemoryIndex {
 public:
  explicit AgentMemoryIndex(const std::vector<schema::AgentMemory>& memories);

  // Those whose slug(Agent) equals slug(`agentName`), in bundle order.
  [[nodiscard]] std::span<const schema::AgentMemory* const> of(std::string_view agentName) const;

  // The paths of all of them, which share one directory.
  [[nodiscard]] const CarriedPaths& paths() const { return paths_; }

 private:
  std::unordered_map<std::string, std::vector<const schema::AgentMemory*>> bySlug_;
  CarriedPaths paths_;
};

// The same as `AgentMemoryIndex::of` for one lookup.
[[nodiscard]] std::vector<const schema::AgentMemory*> agentMemoriesFor(
    const std::vector<schema::AgentMemory>& memories, std::string_view agentName);

// The root-relative path of an agent-memory file, "" when its path is
// rejected; `paths` are those of all the bundle's agent memories
// (`AgentMemoryIndex::paths`).
[[nodiscard]] std::string codexAgentMemoryPath(const schema::AgentMemory& m,
                                               const CarriedPaths& paths);

// Writes agent-memory/<cleaned path> (`codexAgentMemoryPath`), mode 0755 for
// Mode "exec", else 0644.
[[nodiscard]] Status writeCodexAgentMemory(TargetRoot& target, const schema::AgentMemory& m,
                                           const CarriedPaths& paths);

// The skill that stands for `agent`: named "agent-<name>", with a composed
// description, the front matter fields kestrove-kind, source-agent and (when
// set) source-model and source-tools, and a playbook body around the system
// prompt (agent-memory paths rewritten to ~/.codex/agent-memory/) that lists
// `memories`, the agent's files (each by its path, or where it is written
// when a long name in it was cut: `memoryPaths`, those of all agent
// memories), and the scoped learning lifecycle.
[[nodiscard]] schema::Skill codexAgentSkill(const schema::Bundle& bundle,
                                            const schema::Agent& agent,
                                            std::span<const schema::AgentMemory* const> memories,
                                            const CarriedPaths& memoryPaths);
// The same around `systemPrompt`, the agent's prompt wherever it was held
// (`writer::bodyText`); the form above is for an agent that holds it.
[[nodiscard]] schema::Skill codexAgentSkill(const schema::Bundle& bundle,
                                            const schema::Agent& agent,
                                            std::string_view systemPrompt,
                                            std::span<const schema::AgentMemory* const> memories,
                                            const CarriedPaths& memoryPaths);

// Writes `codexAgentSkill` like any skill, into `dir` when it is given.
[[nodiscard]] Status writeCodexAgentSkill(TargetRoot& target, const schema::Bundle& bundle,
                                          const schema::Agent& agent,
                                          std::span<const schema::AgentMemory* const> memories,
                                          const CarriedPaths& memoryPaths,
                                          const std::string& dir = {});

// ---- Command prompts ---------------------------------------------------------

// The root-relative path of a command's prompt: prompts/command-<slug>.md.
[[nodiscard]] std::string codexCommandPath(const schema::Command& c);

// Writes the prompt "# /<name>", a blank line, the trimmed body and a line
// feed. The command's tools are not written.
[[nodiscard]] Status writeCodexCommand(TargetRoot& target, const schema::Command& c);

}  // namespace ostrivel::writer
