/*
 * Builds the text of the Zed files from a bundle and hands each to the write policy in a fixed
 * order. The context file is produced piece by piece into a TextSink, and WriteZed and
 * zedContextContent share that producer, so the file and the string form have one source. The
 * settings patch, the hooks note and the manifest are built whole in memory first. Errors travel
 * up through TRY, so the manifest, which comes last, is reached only once the context file and the
 * patch have gone through.
 */
#include "writer/zed.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "layout/zed.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/mcp_json.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

// An item's heading on its one line, never empty: a heading without text
// would not open an item, and its lines would run into the item before it.
std::string itemHeading(std::string_view name, std::string_view id, std::string_view kind) {
  // Emptiness is tested on the flattened text, not on the raw name, so a name that singleLine
  // reduces to nothing also falls through to the ID. With name "" and ID "m1" the heading is "m1";
  // with both empty it is the kind, such as "Memory".
  std::string out = singleLine(name);
  if (out.empty()) out = singleLine(id);
  if (out.empty()) out = std::string(kind);
  return out;
}

// One item: "### <heading>", its description line when it has one, its body
// trimmed and escaped, a blank line.
Status putZedItem(base::TextSink& sink, const std::string& heading, std::string_view description,
                  std::string_view body) {
  // This reference serves only up to the first put call. Later appends ask the sink for its buffer
  // again, so nothing here relies on the reference across a put; produceZedContext keeps to the
  // same pattern.
  std::string& out = sink.buffer();
  out += "### ";
  out += heading;
  out += '\n';
  // On one line: a description over several lines would read back as body.
  if (!singleLineSpan(description).empty()) {
    out += '_';
    TRY(putSingleLine(sink, description));
    sink.buffer() += "_\n\n";
  }
  // The body is the one part that may span several lines, so it alone needs the guarded put, with
  // kZedFrame giving the frame to guard against.
  TRY(putGuardedText(sink, base::trimSpace(body), kZedFrame));
  sink.buffer() += "\n\n";
  return {};
}

// An empty lead ends the section's opening after the heading and its blank line; the memories
// section uses this.
void appendZedSection(std::string& out, std::string_view heading, std::string_view lead) {
  out += "## ";
  out += heading;
  out += "\n\n";
  if (lead.empty()) return;
  out += lead;
  out += "\n\n";
}

// The context file (see zedContextContent) appended to `sink`, each body in
// pieces.
Status produceZedContext(base::TextSink& sink, const schema::Bundle& b) {
  std::string& out = sink.buffer();
  out += kZedContextHeading;
  out += "\n\n";
  out += kZedContextLead;
  out += "\n\n";
  TRY(putText(sink, trimmedIdentitySections(b, "## ")));
  // A section is opened only when it has items, so an empty list leaves no bare heading behind.
  if (!b.Memories.empty()) {
    appendZedSection(sink.buffer(), kZedMemoriesHeading, {});
    for (const schema::Memory& m : b.Memories) {
      TRY(putZedItem(sink, itemHeading(m.Name, m.ID, "Memory"), m.Description, m.Body));
    }
  }
  if (!b.Skills.empty()) {
    appendZedSection(sink.buffer(), kZedSkillsHeading, kZedSkillsLead);
    for (const schema::Skill& s : b.Skills) {
      TRY(putZedItem(sink, itemHeading(s.Name, s.ID, "Skill"), s.Description, s.Body));
    }
  }
  if (!b.Agents.empty()) {
    appendZedSection(sink.buffer(), kZedAgentsHeading, kZedAgentsLead);
    for (const schema::Agent& a : b.Agents) {
      // An agent has no body field here: its system prompt takes that place.
      TRY(putZedItem(sink, itemHeading(a.Name, a.ID, "Agent"), a.Description, a.SystemPrompt));
    }
  }
  TRY(putInstructionSections(sink, b, "## ", kZedUntitledInstruction));
  return {};
}

std::string zedHooksNote(const schema::List<schema::Hook>& hooks) {
  std::string out(kZedHooksHeading);
  out += "\n\n";
  out += kZedHooksLead;
  out += "\n\n";
  for (const schema::Hook& h : hooks) {
    out += hookNoteLine(h);
    out += '\n';
  }
  return out;
}

// Skills and agents get a location from the resolver and are also recorded as flattened, because
// they reach the context file as text and not as files of their own.
manifest::Manifest zedManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kZedTool, zedLocationResolver());
  m.Limit(std::string(kZedContextLimitation));
  m.Limit(std::string(kZedSettingsLimitation));
  m.Limit(std::string(kZedReferenceLimitation));
  degradeDropped(m, kZedHooksDroppedKind, kZedHooksDroppedReason, b.Hooks.size());
  degradeDropped(m, kZedSkillsFlattenedKind, kZedSkillsFlattenedReason, b.Skills.size());
  degradeDropped(m, kZedAgentsFlattenedKind, kZedAgentsFlattenedReason, b.Agents.size());
  // Hooks are missing from this list because they are already recorded above, and the default
  // model is excepted from the settings because the patch carries it.
  degradeLeftBehind(
      m, b, kZedTool,
      {LeftBehind::kProjectInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
       LeftBehind::kPlugins, LeftBehind::kSettingsButModel, LeftBehind::kSessions});
  return m;
}

}  // namespace

std::string zedContextContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceZedContext(sink, b); });
  // The return type has no room for an error, so a failure would come out as an empty string.
  return text ? std::move(*text) : std::string();
}

std::string zedSettingsPatch(const schema::Bundle& b) {
  nlohmann::json assistant = nlohmann::json::object();
  assistant[std::string(kZedVersionKey)] = std::string(kZedAssistantVersion);
  // Without a default model the provider is left out too, and the assistant object holds the
  // version alone.
  if (!b.Settings.DefaultModel.empty()) {
    // nlohmann reads a brace list of pairs that each start with a string as an object, so this
    // gives one object with a provider and a model, not an array.
    assistant[std::string(kZedDefaultModelKey)] = {
        {std::string(kZedProviderKey), std::string(kZedProvider)},
        {std::string(kZedModelKey), b.Settings.DefaultModel}};
  }
  nlohmann::json patch = nlohmann::json::object();
  patch[std::string(kZedPatchNoteKey)] = std::string(kZedPatchNote);
  patch[std::string(kZedAssistantKey)] = std::move(assistant);
  if (!b.MCPServers.empty()) {
    nlohmann::json servers = mcpServersObject(b.MCPServers, false);
    // `server` refers into `servers`, so the source key must be set before the object is moved
    // into the patch.
    for (auto& [name, server] : servers.items()) {
      server[std::string(kZedServerSourceKey)] = std::string(kZedServerSource);
    }
    patch[std::string(kZedServersKey)] = std::move(servers);
  }
  // Texts only, no numbers: the encoding cannot fail.
  auto text = base::encodeJson(patch, true);
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver zedLocationResolver() {
  ItemLocations at;
  at.addKind(manifest::kKindSkill, std::string(kZedContextFile));
  at.addKind(manifest::kKindMemory, std::string(kZedContextFile));
  at.addKind(manifest::kKindAgent, std::string(kZedContextFile));
  at.addKind(manifest::kKindMCP, std::string(kZedSettingsPatch));
  return std::move(at).resolver();
}

Status WriteZed(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  std::string dir = defaultRoot(kZedTool, root);
  // The preflight comes before makeDirs, so a refusal returns before this function makes the root.
  // `dir` is moved from right after it and must not be used further down.
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(""));
  TRY(writeStreamWithPolicy(
      target, kZedContextFile,
      [&bundle](base::TextSink& sink) { return produceZedContext(sink, bundle); }, kFileMode));
  TRY(writeFileWithPolicy(target, kZedSettingsPatch, zedSettingsPatch(bundle), kFileMode));
  // The note is advice for the user; a failure leaves it missing, not the
  // harness incomplete.
  if (!bundle.Hooks.empty()) {
    (void)writeFileWithPolicy(target, kZedHooksNote, zedHooksNote(bundle.Hooks), kFileMode);
  }
  // Reached even when the hooks note failed, so the manifest still records the dropped hooks.
  TRY(writeManifest(target, zedManifest(bundle)));
  return {};
}

}  // namespace ostrivel::writer
