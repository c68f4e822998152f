#include "writer/continue.hpp"

#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/json.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/continue.hpp"
#include "layout/identity.hpp"
#include "writer/file_writer.hpp"
#include "writer/firstrun.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the Continue names shared with the reader

namespace {

constexpr std::string_view kDefaultMemoryType = "user";

// ---- Where each item goes -------------------------------------------------
// The writer and its location resolver both form paths here, so the manifest
// names exactly the files written.

std::string ruleFile(std::string_view stem) {
  std::string out(kContinueRulesDir);
  out += '/';
  out += stem;
  out += kContinueFileExt;
  return out;
}

std::string promptFile(std::string_view prefix, std::string_view name) {
  std::string out(kContinuePromptsDir);
  out += '/';
  out += prefix;
  out += safeSlug(name);
  out += kContinueFileExt;
  return out;
}

std::string skillFile(const schema::Skill& s) {
  return promptFile(kContinueSkillPrefix, s.Name);
}

std::string agentFile(const schema::Agent& a) {
  return promptFile(kContinueAgentPrefix, a.Name);
}

// rules/mem-<type>-<slug>.md. Type part and slug may each be as long as a
// slug may be; together they may not, so a long type part gives way in the
// name.
std::string memoryFile(const schema::Memory& m) {
  const std::string typePart =
      pathComponent(m.Type.empty() ? kDefaultMemoryType : std::string_view(m.Type));
  const std::string slug = safeSlug(m.Name);
  constexpr std::size_t kFrame = kContinueMemoryPrefix.size() + 1 + kContinueFileExt.size();
  static_assert(base::kSlugMaxBytes + kFrame + 18 <= base::kNameMaxBytes);
  std::string stem(kContinueMemoryPrefix);
  stem += base::shortenName(typePart, base::kNameMaxBytes - kFrame - slug.size());
  stem += '-';
  stem += slug;
  return ruleFile(stem);
}

// ---- File contents ---------------------------------------------------------

void appendTrimmed(std::string& out, std::string_view text) {
  out += base::trimSpace(text);
}

// The identity sections that open the core rule.
std::string coreIdentity(const schema::Bundle& b) {
  std::string out;
  const auto section = [&out](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += "# ";
    out += heading;
    out += "\n\n";
    appendTrimmed(out, text);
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
  return out;
}

// When `in` is the core rule of an earlier write read back and begins with
// `identity` (the sections this write puts first anyway), the part after
// them: written without a heading of its own, it keeps the rule from nesting
// once more on every pass.
std::optional<std::string_view> ownCoreRest(const schema::Instruction& in,
                                            std::string_view identity) {
  static const std::string kCoreID =
      std::string(kContinueOwnRuleIDPrefix) + std::string(kContinueCoreStem);
  if (in.ID != kCoreID) return std::nullopt;
  if (std::string_view(in.Body).starts_with(identity)) {
    return std::string_view(in.Body).substr(identity.size());
  }
  if (base::trimSpace(in.Body) == base::trimSpace(identity)) return std::string_view();
  return std::nullopt;
}

// A title or description line of a prompt: one line, so that a name with a
// line break cannot end the header and spill into the prompt's text.
void appendHeader(std::string& out, std::string_view name, std::string_view description) {
  out += kContinueTitleLead;
  const std::string title = singleLine(name);
  // The reader takes a bare "#" line for text; the file's slug ("unnamed")
  // is the name it would give the prompt otherwise.
  out += title.empty() ? safeSlug(name) : title;
  out += "\n\n";
  if (!description.empty()) {
    out += kContinueDescriptionMark;
    out += singleLine(description);
    out += kContinueDescriptionMark;
    out += "\n\n";
  }
}

std::string memoryContent(const schema::Memory& m) {
  std::string out;
  if (!m.Description.empty()) {
    out += kContinueDescriptionMark;
    out += singleLine(m.Description);
    out += kContinueDescriptionMark;
    out += "\n\n";
  }
  appendTrimmed(out, m.Body);
  out += '\n';
  return out;
}

std::string skillContent(const schema::Skill& s) {
  std::string out;
  appendHeader(out, s.Name, s.Description);
  appendTrimmed(out, s.Body);
  out += '\n';
  return out;
}

std::string agentContent(const schema::Agent& a) {
  std::string out;
  appendHeader(out, a.Name, a.Description);
  out += kContinueAgentMarker;
  appendTrimmed(out, a.SystemPrompt);
  out += '\n';
  return out;
}

std::string hooksNote(const schema::Bundle& b) {
  std::string out =
      "# Hooks not kestrove to Continue\n\n"
      "Continue has no event/hook system. Source hooks were NOT translated:\n\n";
  for (const schema::Hook& h : b.Hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

nlohmann::json serverObject(const schema::MCPServer& s) {
  nlohmann::json out = nlohmann::json::object();
  if (!s.Args.empty()) out["args"] = s.Args;
  if (!s.Command.empty()) out["command"] = s.Command;
  if (!s.Env.empty()) out["env"] = s.Env;
  if (!s.URL.empty()) out["url"] = s.URL;
  return out;
}

manifest::Manifest continueManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kContinueTool, continueLocationResolver(b));
  m.Limit("Continue has no event/hook system \u2014 source hooks dropped.");
  m.Limit(
      "Continue has no native subagent model \u2014 agent prompts live as invocable /slash "
      "commands in prompts/.");
  m.Limit(
      "MCP env values were scrubbed to <REDACTED> during import \u2014 re-enter secrets in "
      "config.json before use.");
  if (!b.Hooks.empty()) {
    m.Degrade(manifest::Degradation{
        .Kind = "hooks_dropped",
        .Source = {},
        .Reason = "Continue has no event system",
        .SourceCount = static_cast<std::int64_t>(b.Hooks.size()),
        .TargetCount = 0,
    });
  }
  return m;
}

}  // namespace

std::string continueCoreRule(const schema::Bundle& b) {
  const std::string identity = coreIdentity(b);
  std::string out = identity;
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    if (auto rest = ownCoreRest(in, identity)) {
      if (base::trimSpace(*rest).empty()) continue;
      appendTrimmed(out, *rest);
      out += "\n\n";
      continue;
    }
    out += "# ";
    out += in.Title.empty() ? std::string_view("Instructions") : std::string_view(in.Title);
    out += "\n\n";
    appendTrimmed(out, in.Body);
    out += "\n\n";
  }
  return out;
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
    nlohmann::json servers = nlohmann::json::object();
    for (const schema::MCPServer& s : b.MCPServers) servers[s.Name] = serverObject(s);
    config[std::string(kContinueMcpServersKey)] = std::move(servers);
  }
  if (config.empty()) return std::string();
  return base::encodeJson(config);
}

manifest::LocationResolver continueLocationResolver(const schema::Bundle& b) {
  using Map = std::unordered_map<std::string, std::string>;
  struct Index {
    Map skill, agent, memory;
  };
  auto idx = std::make_shared<Index>();
  // try_emplace keeps the first item of an ID, as the manifest expects.
  for (const auto& s : b.Skills) idx->skill.try_emplace(s.ID, skillFile(s));
  for (const auto& a : b.Agents) idx->agent.try_emplace(a.ID, agentFile(a));
  for (const auto& m : b.Memories) idx->memory.try_emplace(m.ID, memoryFile(m));

  return [idx](std::string_view kind, std::string_view id) -> std::string {
    if (kind == manifest::kKindMCP) return std::string(kContinueConfigFile);
    const Map* m = kind == manifest::kKindSkill    ? &idx->skill
                   : kind == manifest::kKindAgent  ? &idx->agent
                   : kind == manifest::kKindMemory ? &idx->memory
                                                   : nullptr;
    if (m == nullptr) return {};
    const auto it = m->find(std::string(id));
    return it == m->end() ? std::string() : it->second;
  };
}

Status WriteContinue(const schema::Bundle& bundle, const std::string& root,
                     const WriteOptions& opts) {
  std::string dir = defaultRoot(kContinueTool, root);
  TRY(preflightRoot(dir, opts));

  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(kContinueRulesDir));
  TRY(target.makeDirs(kContinuePromptsDir));

  if (const std::string core = continueCoreRule(bundle); !core.empty()) {
    TRY(writeFileWithPolicy(target, ruleFile(kContinueCoreStem), core));
  }
  for (const schema::Memory& m : bundle.Memories) {
    TRY(writeFileWithPolicy(target, memoryFile(m), memoryContent(m)));
  }
  for (const schema::Skill& s : bundle.Skills) {
    TRY(writeFileWithPolicy(target, skillFile(s), skillContent(s)));
  }
  for (const schema::Agent& a : bundle.Agents) {
    TRY(writeFileWithPolicy(target, agentFile(a), agentContent(a)));
  }

  TRY_ASSIGN(const std::string config, continueConfig(bundle));
  if (!config.empty()) TRY(writeFileWithPolicy(target, kContinueConfigFile, config));

  if (!bundle.Hooks.empty()) {
    // The note is advice only; the manifest records the drop either way.
    (void)writeFileWithPolicy(target, kContinueHooksNote, hooksNote(bundle));
  }

  TRY(writeManifest(target, continueManifest(bundle)));
  TRY(writeFileWithPolicy(target, ruleFile(kContinueInitStem), InitRule(kContinueTool)));
  return {};
}

}  // namespace ostrivel::writer
