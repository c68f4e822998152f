#include "writer/goose.hpp"

#include <utility>

#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "layout/goose.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/goose_config.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

// A heading's text on its one line, so no name can end a section or open
// one of its own.
std::string headingText(std::string_view text) {
  return singleLine(text);
}

Status putGooseDescriptionLine(base::TextSink& sink, std::string_view description) {
  if (description.empty()) return {};
  sink.buffer() += '_';
  TRY(putSingleLine(sink, description));
  sink.buffer() += "_\n\n";
  return {};
}

// `slug` that of the name `DistinctNames` gives: skills and agents named
// alike but for letter case get recipes of their own.
std::string recipePath(std::string_view prefix, std::string_view slug) {
  std::string out(kGooseRecipesDir);
  out += '/';
  out += prefix;
  out += slug;
  out += kGooseRecipeExtension;
  return out;
}

// A recipe's head: its heading and its description line.
Status putRecipeHead(base::TextSink& sink, std::string_view name, std::string_view description) {
  sink.buffer() += "# ";
  sink.buffer() += headingText(name);
  sink.buffer() += "\n\n";
  return putGooseDescriptionLine(sink, description);
}

Result<bool> writeSkillRecipe(TargetRoot& t, const std::string& rel, const schema::Skill& s) {
  return writeStreamWithPolicy(
      t, rel,
      [&s](base::TextSink& sink) -> Status {
        TRY(putRecipeHead(sink, s.Name, s.Description));
        for (const std::string_view part : promptTextParts(s.Description, s.Body)) {
          TRY(putText(sink, part));
        }
        return {};
      },
      kFileMode);
}

Result<bool> writeAgentRecipe(TargetRoot& t, const std::string& rel, const schema::Agent& a) {
  return writeStreamWithPolicy(
      t, rel,
      [&a](base::TextSink& sink) -> Status {
        TRY(putRecipeHead(sink, a.Name, a.Description));
        sink.buffer() += kGooseAgentMarker;
        sink.buffer() += "\n\n";
        TRY(putText(sink, base::trimSpace(a.SystemPrompt)));
        sink.buffer() += '\n';
        return {};
      },
      kFileMode);
}

// GOOSE.md (see gooseMdContent) appended to `sink`, each body in pieces.
Status produceGooseMd(base::TextSink& sink, const schema::Bundle& b) {
  TRY(putText(sink, trimmedIdentitySections(b, "# ")));

  if (!b.Memories.empty()) {
    std::string& out = sink.buffer();
    out += "# ";
    out += kGooseRememberedContextHeading;
    out += "\n\n";
    out += kGooseRememberedContextNote;
    out += "\n\n";
    for (const schema::Memory& m : b.Memories) {
      // A heading without text would not start a memory: its body would run
      // into the memory before it.
      std::string name = headingText(m.Name);
      if (name.empty()) name = headingText(m.ID);
      if (name.empty()) name = "Memory";
      sink.buffer() += "## ";
      sink.buffer() += name;
      sink.buffer() += '\n';
      TRY(putGooseDescriptionLine(sink, m.Description));
      TRY(putGuardedText(sink, base::trimSpace(m.Body), kGooseFrame));
      sink.buffer() += "\n\n";
    }
  }

  TRY(putInstructionSections(sink, b, "# ", kGooseUntitledInstruction));
  return {};
}

std::string gooseHooksNote(const schema::List<schema::Hook>& hooks) {
  std::string out(kGooseHooksHeading);
  out += "\n\n";
  out += kGooseHooksLead;
  out += "\n\n";
  for (const schema::Hook& h : hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

manifest::Manifest gooseManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kGooseTool, gooseLocationResolver(b));
  m.Limit(std::string(kGooseMemoryLimitation));
  m.Limit(std::string(kGooseAgentLimitation));
  m.Limit(std::string(kGooseHookLimitation));
  degradeDropped(m, kGooseHooksDroppedKind, kGooseHooksDroppedReason, b.Hooks.size());
  degradeLeftBehind(
      m, b, kGooseTool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettingsButModel, LeftBehind::kSessions});
  return m;
}

}  // namespace

std::string gooseMdContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceGooseMd(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver gooseLocationResolver(const schema::Bundle& b) {
  ItemLocations at;
  addNamed(at, manifest::kKindSkill, b.Skills, DistinctNames<schema::Skill>(b.Skills),
           [](const auto&, const std::string& name) {
             return recipePath(kGooseSkillPrefix, safeSlug(name));
           });
  addNamed(at, manifest::kKindAgent, b.Agents, DistinctNames<schema::Agent>(b.Agents),
           [](const auto&, const std::string& name) {
             return recipePath(kGooseAgentPrefix, safeSlug(name));
           });
  at.addKind(manifest::kKindMemory, std::string(kGooseMainFile));
  at.addKind(manifest::kKindMCP, std::string(kGooseConfigYaml));
  return std::move(at).resolver();
}

Status WriteGoose(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  std::string dir = defaultRoot(kGooseTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  target.stageNewDirectories();
  // config.yaml is the user's own file once it exists: an edit that cannot
  // be made safely must stop the write before anything has changed.
  TRY_ASSIGN(const GooseConfigPlan config, planGooseConfig(target, bundle));

  TRY(target.makeDirs(kGooseRecipesDir));
  if (!bundle.Memories.empty() || hasGlobalInstruction(bundle) ||
      !trimmedIdentitySections(bundle, "# ").empty()) {
    TRY(writeStreamWithPolicy(
        target, kGooseMainFile,
        [&bundle](base::TextSink& sink) { return produceGooseMd(sink, bundle); }, kFileMode));
  }
  DistinctNames<schema::Skill> skillNames(bundle.Skills);
  for (const schema::Skill& s : bundle.Skills) {
    TRY(writeSkillRecipe(target, recipePath(kGooseSkillPrefix, safeSlug(skillNames.next(s))), s));
  }
  DistinctNames<schema::Agent> agentNames(bundle.Agents);
  for (const schema::Agent& a : bundle.Agents) {
    TRY(writeAgentRecipe(target, recipePath(kGooseAgentPrefix, safeSlug(agentNames.next(a))), a));
  }
  // The directories are in place before the configuration and the manifest.
  TRY(target.finish());
  TRY(commitGooseConfig(target, config));
  // The note is advice for the user; a failure leaves it missing, not the
  // harness incomplete.
  if (!bundle.Hooks.empty()) {
    (void)writeFileWithPolicy(target, kGooseHooksNote, gooseHooksNote(bundle.Hooks), kFileMode);
  }
  TRY(writeManifest(target, gooseManifest(bundle)));
  TRY(writeFileWithPolicy(target, initFilePath(kGooseTool), InitRule(kGooseTool), kFileMode));
  return {};
}

Status CheckGooseTarget(const schema::Bundle& bundle, const std::string& root,
                        const WriteOptions& opts) {
  std::string dir = defaultRoot(kGooseTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(planGooseConfig(target, bundle));
  return {};
}

}  // namespace ostrivel::writer
