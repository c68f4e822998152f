#include "writer/goose.hpp"

#include <memory>
#include <unordered_map>
#include <utility>

#include "base/strings.hpp"
#include "layout/goose.hpp"
#include "layout/identity.hpp"
#include "writer/file_writer.hpp"
#include "writer/firstrun.hpp"
#include "writer/goose_config.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

std::string trimmed(std::string_view text) {
  return std::string(base::trimSpace(text));
}

// A heading's text on its one line, so no name can end a section or open
// one of its own.
std::string headingText(std::string_view text) {
  return singleLine(text);
}

void appendDescriptionLine(std::string& out, std::string_view description) {
  if (description.empty()) return;
  out += '_';
  out += singleLine(description);
  out += "_\n\n";
}

std::string recipePath(std::string_view prefix, std::string_view name) {
  std::string out(kGooseRecipesDir);
  out += '/';
  out += prefix;
  out += safeSlug(name);
  out += kGooseRecipeExtension;
  return out;
}

std::string skillRecipe(const schema::Skill& s) {
  std::string out = "# " + headingText(s.Name) + "\n\n";
  appendDescriptionLine(out, s.Description);
  out += trimmed(s.Body);
  out += '\n';
  return out;
}

std::string agentRecipe(const schema::Agent& a) {
  std::string out = "# " + headingText(a.Name) + "\n\n";
  appendDescriptionLine(out, a.Description);
  out += kGooseAgentMarker;
  out += "\n\n";
  out += trimmed(a.SystemPrompt);
  out += '\n';
  return out;
}

std::string hooksNote(const schema::List<schema::Hook>& hooks) {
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
  if (!b.Hooks.empty()) {
    m.Degrade(manifest::Degradation{
        .Kind = std::string(kGooseHooksDroppedKind),
        .Source = {},
        .Reason = std::string(kGooseHooksDroppedReason),
        .SourceCount = static_cast<std::int64_t>(b.Hooks.size()),
        .TargetCount = 0,
    });
  }
  return m;
}

}  // namespace

std::string gooseMdContent(const schema::Bundle& b) {
  std::string out;
  const auto section = [&](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += "# ";
    out += heading;
    out += "\n\n";
    out += trimmed(text);
    out += "\n\n";
  };
  section(kMissionHeading, b.Identity.Mission);
  section(kVoiceHeading, b.Identity.Voice);
  if (!b.Identity.Principles.empty()) {
    out += "# ";
    out += kPrinciplesHeading;
    out += "\n\n";
    for (const std::string& p : b.Identity.Principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  section(kUserVoiceHeading, b.User.Voice);

  if (!b.Memories.empty()) {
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
      out += "## ";
      out += name;
      out += '\n';
      appendDescriptionLine(out, m.Description);
      out += trimmed(m.Body);
      out += "\n\n";
    }
  }

  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    const std::string title = headingText(in.Title);
    out += "# ";
    out += title.empty() ? std::string(kGooseUntitledInstruction) : title;
    out += "\n\n";
    out += trimmed(in.Body);
    out += "\n\n";
  }
  return out;
}

manifest::LocationResolver gooseLocationResolver(const schema::Bundle& b) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Index {
    Map skill, agent;
  };
  auto idx = std::make_shared<Index>();
  // try_emplace keeps the first item of an ID, as the manifest expects.
  for (const auto& s : b.Skills)
    idx->skill.try_emplace(s.ID, recipePath(kGooseSkillPrefix, s.Name));
  for (const auto& a : b.Agents)
    idx->agent.try_emplace(a.ID, recipePath(kGooseAgentPrefix, a.Name));
  return [idx](std::string_view kind, std::string_view id) -> std::string {
    if (kind == manifest::kKindMemory) return std::string(kGooseMainFile);
    if (kind == manifest::kKindMCP) return std::string(kGooseConfigYaml);
    const Map* m = kind == manifest::kKindSkill   ? &idx->skill
                   : kind == manifest::kKindAgent ? &idx->agent
                                                  : nullptr;
    if (m == nullptr) return {};
    const auto it = m->find(std::string(id));
    return it == m->end() ? std::string() : it->second;
  };
}

Status WriteGoose(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  std::string dir = defaultRoot(kGooseTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  // config.yaml is the user's own file once it exists: an edit that cannot
  // be made safely must stop the write before anything has changed.
  TRY_ASSIGN(const GooseConfigPlan config, planGooseConfig(target, bundle));

  TRY(target.makeDirs(kGooseRecipesDir));
  if (const std::string text = gooseMdContent(bundle); !text.empty()) {
    TRY(writeFileWithPolicy(target, kGooseMainFile, text, kFileMode));
  }
  for (const schema::Skill& s : bundle.Skills) {
    TRY(writeFileWithPolicy(target, recipePath(kGooseSkillPrefix, s.Name), skillRecipe(s),
                            kFileMode));
  }
  for (const schema::Agent& a : bundle.Agents) {
    TRY(writeFileWithPolicy(target, recipePath(kGooseAgentPrefix, a.Name), agentRecipe(a),
                            kFileMode));
  }
  TRY(commitGooseConfig(target, config));
  // The note is advice for the user; a failure leaves it missing, not the
  // harness incomplete.
  if (!bundle.Hooks.empty()) {
    (void)writeFileWithPolicy(target, kGooseHooksNote, hooksNote(bundle.Hooks), kFileMode);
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
