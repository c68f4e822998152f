#include "writer/continue.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "layout/continue.hpp"
#include "layout/firstrun.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/item_names.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the Continue names shared with the reader

namespace {

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string continueRuleFile(std::string_view stem) {
  std::string out(kContinueRulesDir);
  out += '/';
  out += stem;
  out += kContinueFileExt;
  return out;
}

std::string promptFile(std::string_view prefix, std::string_view slug) {
  std::string out(kContinuePromptsDir);
  out += '/';
  out += prefix;
  out += slug;
  out += kContinueFileExt;
  return out;
}

// Skills, agents and memories are filed under the names `DistinctNames`
// gives them, so items named alike but for letter case get files of their
// own.
std::string continueSkillFile(std::string_view name) {
  return promptFile(kContinueSkillPrefix, safeSlug(name));
}

std::string continueAgentFile(std::string_view name) {
  return promptFile(kContinueAgentPrefix, safeSlug(name));
}

// rules/mem-<type>-<slug>.md
std::string continueMemoryFile(const schema::Memory& m, std::string_view name) {
  std::string out(kContinueRulesDir);
  out += '/';
  out += typedFileName(kContinueMemoryPrefix, memoryTypePart(m.Type), "-", name, kContinueFileExt);
  return out;
}

// ---- File contents ---------------------------------------------------------

// The description line of a prompt or a rule, when there is a description.
Status putContinueDescriptionLine(base::TextSink& sink, std::string_view description) {
  if (description.empty()) return {};
  sink.buffer() += kContinueDescriptionMark;
  TRY(putSingleLine(sink, description));
  sink.buffer() += kContinueDescriptionMark;
  sink.buffer() += "\n\n";
  return {};
}

// A title or description line of a prompt: one line, so that a name with a
// line break cannot end the header and spill into the prompt's text.
Status putHeader(base::TextSink& sink, std::string_view name, std::string_view description) {
  std::string& out = sink.buffer();
  out += kContinueTitleLead;
  const std::string title = singleLine(name);
  // The reader takes a bare "#" line for text; the file's slug ("unnamed")
  // is the name it would give the prompt otherwise.
  out += title.empty() ? safeSlug(name) : title;
  out += "\n\n";
  return putContinueDescriptionLine(sink, description);
}

// A memory's rule: its description line, its body trimmed, in pieces.
Result<bool> writeContinueMemory(TargetRoot& t, const std::string& rel, const schema::Memory& m) {
  return writeStreamWithPolicy(t, rel, [&m](base::TextSink& sink) -> Status {
    TRY(putContinueDescriptionLine(sink, m.Description));
    TRY(putText(sink, base::trimSpace(m.Body)));
    sink.buffer() += '\n';
    return {};
  });
}

Result<bool> writeContinueSkill(TargetRoot& t, const std::string& rel, const schema::Skill& s) {
  return writeStreamWithPolicy(t, rel, [&s](base::TextSink& sink) -> Status {
    TRY(putHeader(sink, s.Name, s.Description));
    for (const std::string_view part : promptTextParts(s.Description, s.Body)) {
      TRY(putText(sink, part));
    }
    return {};
  });
}

Result<bool> writeContinueAgent(TargetRoot& t, const std::string& rel, const schema::Agent& a) {
  return writeStreamWithPolicy(t, rel, [&a](base::TextSink& sink) -> Status {
    TRY(putHeader(sink, a.Name, a.Description));
    sink.buffer() += kContinueAgentMarker;
    TRY(putText(sink, base::trimSpace(a.SystemPrompt)));
    sink.buffer() += '\n';
    return {};
  });
}

std::string continueHooksNote(const schema::Bundle& b) {
  std::string out =
      "# Hooks not kestrove to Continue\n\n"
      "Continue has no event/hook system. Source hooks were NOT translated:\n\n";
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

manifest::Manifest continueManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kContinueTool, continueLocationResolver(b));
  m.Limit("Continue has no event/hook system \u2014 source hooks dropped.");
  m.Limit(
      "Continue has no native subagent model \u2014 agent prompts live as invocable /slash "
      "commands in prompts/.");
  manifest::limitMcpEnv(m, b, "config.json");
  degradeDropped(m, "hooks_dropped", "Continue has no event system", b.Hooks.size());
  degradeLeftBehind(m, b, kContinueTool,
                    {LeftBehind::kProjectInstructions, LeftBehind::kCommands,
                     LeftBehind::kAgentMemories, LeftBehind::kPlugins, LeftBehind::kSessions});
  return m;
}

}  // namespace

std::string continueCoreRule(const schema::Bundle& b) {
  return coreRuleText(b);
}

Result<std::string> continueConfig(const schema::Bundle& b) {
  nlohmann::json config = nlohmann::json::object();
  if (b.Settings.Raw.is_object()) config = b.Settings.Raw;
  if (!b.Settings.DefaultModel.empty()) {
    nlohmann::json model = nlohmann::json::object();
    model["title"] = std::string(kContinueModelTitle);
    model["provider"] = std::string(kContinueModelProvider);
    model[std::string(kContinueModelKey)] = b.Settings.DefaultModel;
    config[std::string(kContinueModelsKey)] = nlohmann::json::array({std::move(model)});
  }
  if (!b.MCPServers.empty()) {
    config[std::string(kContinueMcpServersKey)] =
        mcpServersObject(b.MCPServers, /*withType=*/true, kHyphenMcpTypes);
  }
  if (config.empty()) return std::string();
  return base::encodeJson(config);
}

manifest::LocationResolver continueLocationResolver(const schema::Bundle& b) {
  ItemLocations at;
  addNamed(at, manifest::kKindSkill, b.Skills, DistinctNames<schema::Skill>(b.Skills),
           [](const auto&, const std::string& name) { return continueSkillFile(name); });
  addNamed(at, manifest::kKindAgent, b.Agents, DistinctNames<schema::Agent>(b.Agents),
           [](const auto&, const std::string& name) { return continueAgentFile(name); });
  addNamed(at, manifest::kKindMemory, b.Memories, typedMemoryNames(b.Memories), continueMemoryFile);
  at.addKind(manifest::kKindMCP, std::string(kContinueConfigFile));
  return std::move(at).resolver();
}

Status WriteContinue(const schema::Bundle& bundle, const std::string& root,
                     const WriteOptions& opts) {
  std::string dir = defaultRoot(kContinueTool, root);
  TRY(preflightRoot(dir, opts));

  TargetRoot target(std::move(dir), opts);
  target.stageNewDirectories();
  TRY(target.makeDirs(kContinueRulesDir));
  TRY(target.makeDirs(kContinuePromptsDir));

  if (hasCoreRule(bundle)) TRY(writeCoreRule(target, continueRuleFile(kContinueCoreStem), bundle));
  DistinctNames<schema::Memory> memoryNames = typedMemoryNames(bundle.Memories);
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeContinueMemory(target, continueMemoryFile(m, memoryNames.next(m)), m));
  }
  DistinctNames<schema::Skill> skillNames(bundle.Skills);
  for (const schema::Skill& s : bundle.Skills) {
    TRY(writeContinueSkill(target, continueSkillFile(skillNames.next(s)), s));
  }
  DistinctNames<schema::Agent> agentNames(bundle.Agents);
  for (const schema::Agent& a : bundle.Agents) {
    TRY(writeContinueAgent(target, continueAgentFile(agentNames.next(a)), a));
  }

  TRY_ASSIGN(const std::string config, continueConfig(bundle));
  if (!config.empty()) TRY(writeFileWithPolicy(target, kContinueConfigFile, config));

  if (!bundle.Hooks.empty()) {
    // The note is advice only; the manifest records the drop either way.
    (void)writeFileWithPolicy(target, kContinueHooksNote, continueHooksNote(bundle));
  }

  // The directories are in place before the manifest that lists them.
  TRY(target.finish());
  TRY(writeManifest(target, continueManifest(bundle)));
  TRY(writeFileWithPolicy(target, continueRuleFile(kContinueInitStem), InitRule(kContinueTool)));
  return {};
}

}  // namespace ostrivel::writer
