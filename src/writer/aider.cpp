/*
 * Lays a bundle out as an Aider project and can check a target without writing to it. Each of the
 * two Markdown texts has one producer that appends to a text sink, and both the streamed file
 * write and the function returning a string run it, so the two give the same text. WriteAider
 * resolves the root, runs the preflight and plans the config edit before it creates or writes
 * anything, and leaves the manifest for last. CheckAiderTarget takes the same path and stops after
 * the plan. Content that Aider has no place for goes into the manifest as limitations and
 * degradations.
 */
#include "writer/aider.hpp"

#include <utility>

#include "base/strings.hpp"
#include "layout/aider.hpp"
#include "layout/identity.hpp"
#include "writer/aider_config.hpp"
#include "writer/core_rule.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

void appendListSection(std::string& out, std::string_view heading, std::string_view lead) {
  out += heading;
  out += "\n\n";
  out += lead;
  out += "\n\n";
}

manifest::Manifest aiderManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kAiderTool, aiderLocationResolver());
  m.Limit(std::string(kAiderSkillLimitation));
  m.Limit(std::string(kAiderAgentLimitation));
  m.Limit(std::string(kAiderHookLimitation));
  // Env values were scrubbed only when there were some and none is left in
  // the clear.
  const bool scrubbed = manifest::hasEnvValues(b) && manifest::envValuesRedacted(b);
  // A bundle without env values also gets the manual text: `scrubbed` needs both that there were
  // values and that they are redacted.
  m.Limit(std::string(scrubbed ? kAiderMcpLimitation : kAiderMcpManualLimitation));
  degradeDropped(m, kAiderSkillsFlattenedKind, kAiderSkillsFlattenedReason, b.Skills.size());
  degradeDropped(m, kAiderAgentsDroppedKind, kAiderAgentsDroppedReason, b.Agents.size());
  degradeDropped(m, kAiderHooksDroppedKind, kAiderHooksDroppedReason, b.Hooks.size());
  // Memories are not in this list because CONVENTIONS.md carries them, and the settings entry
  // leaves out the model because the config file does. Skills, agents and hooks have their own
  // entries above.
  degradeLeftBehind(m, b, kAiderTool,
                    {LeftBehind::kProjectInstructions, LeftBehind::kCommands,
                     LeftBehind::kAgentMemories, LeftBehind::kPlugins, LeftBehind::kMCPServers,
                     LeftBehind::kSettingsButModel, LeftBehind::kSessions});
  return m;
}

}  // namespace

namespace {

// CONVENTIONS.md (see aiderConventionsContent) appended to `sink`, each body
// in pieces.
Status produceConventions(base::TextSink& sink, const schema::Bundle& b) {
  sink.buffer() += kAiderConventionsHeading;
  sink.buffer() += "\n\n";
  TRY(putText(sink, trimmedIdentitySections(b, "## ")));

  if (!b.Memories.empty()) {
    // This reference serves only the lines before the loop; after that the buffer is asked for
    // again at each append, since the put calls work on the same sink.
    std::string& out = sink.buffer();
    out += "## ";
    out += kAiderRememberedContextHeading;
    out += "\n\n";
    out += kAiderRememberedContextNote;
    out += "\n\n";
    for (const schema::Memory& m : b.Memories) {
      // A heading on one line, never without text: "###" alone would not
      // start a memory and its text would run into the memory before it.
      std::string name = singleLine(m.Name);
      // Emptiness is tested after the text is put on one line, so a name that reduces to nothing
      // counts as missing and the ID is tried next.
      if (name.empty()) name = singleLine(m.ID);
      if (name.empty()) name = std::string(kAiderUnnamedMemory);
      sink.buffer() += "### ";
      sink.buffer() += name;
      sink.buffer() += '\n';
      // Without this test an empty description would leave a bare "__" line between the heading
      // and the body.
      if (!singleLineSpan(m.Description).empty()) {
        sink.buffer() += '_';
        TRY(putSingleLine(sink, m.Description));
        sink.buffer() += "_\n\n";
      }
      TRY(putGuardedText(sink, base::trimSpace(m.Body), kAiderFrame));
      sink.buffer() += "\n\n";
    }
  }

  TRY(putInstructionSections(sink, b, "## ", kAiderUntitledInstruction));
  return {};
}

}  // namespace

std::string aiderConventionsContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceConventions(sink, b); });
  // The signature cannot report an error, so a failed production would come out as an empty text.
  return text ? std::move(*text) : std::string();
}

namespace {

// The notes file (see aiderNotesContent) appended to `sink`, each
// description in pieces.
Status produceNotes(base::TextSink& sink, const schema::Bundle& b) {
  std::string& out = sink.buffer();
  out += kAiderNotesHeading;
  out += "\n\n";
  out += kAiderNotesIntro;
  out += "\n\n";
  // Gives lines such as "- `lint` — Checks style". The description goes through the sink's put
  // call, which can fail, hence the Status.
  const auto itemLine = [&sink](std::string_view name, std::string_view description) -> Status {
    sink.buffer() += "- `";
    sink.buffer() += name;
    sink.buffer() += "` — ";
    TRY(putText(sink, description));
    sink.buffer() += '\n';
    return {};
  };
  // A section appears only when it has items, so a bundle without skills, agents, hooks and
  // servers yields just the heading and the intro. Two skills give "## 2 skills — NOT invocable in
  // Aider".
  if (!b.Skills.empty()) {
    appendListSection(sink.buffer(),
                      "## " + std::to_string(b.Skills.size()) + " skills — NOT invocable in Aider",
                      kAiderNotesSkillsLead);
    for (const schema::Skill& s : b.Skills) TRY(itemLine(s.Name, s.Description));
    sink.buffer() += '\n';
  }
  if (!b.Agents.empty()) {
    appendListSection(
        sink.buffer(),
        "## " + std::to_string(b.Agents.size()) + " subagents — NOT supported in Aider",
        kAiderNotesAgentsLead);
    for (const schema::Agent& a : b.Agents) TRY(itemLine(a.Name, a.Description));
    sink.buffer() += '\n';
  }
  if (!b.Hooks.empty()) {
    appendListSection(sink.buffer(),
                      "## " + std::to_string(b.Hooks.size()) + " hooks — NOT supported in Aider",
                      kAiderNotesHooksLead);
    for (const schema::Hook& h : b.Hooks) {
      sink.buffer() += hookNoteLine(h);
      sink.buffer() += '\n';
    }
    sink.buffer() += '\n';
  }
  // Servers are only counted here; unlike the sections above, no names follow the lead.
  if (!b.MCPServers.empty()) {
    appendListSection(
        sink.buffer(),
        "## " + std::to_string(b.MCPServers.size()) + " MCP servers — experimental in Aider",
        kAiderNotesMcpLead);
  }
  return {};
}

}  // namespace

std::string aiderNotesContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceNotes(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver aiderLocationResolver() {
  ItemLocations at;
  at.addKind(manifest::kKindMemory, std::string(kAiderConventionsFile));
  return std::move(at).resolver();
}

Status WriteAider(const schema::Bundle& bundle, const std::string& root, const WriteOptions& opts) {
  std::string dir = defaultRoot(kAiderTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  // .aider.conf.yml is the user's own file once it exists: an edit that
  // cannot be made safely must stop the write before anything has changed.
  TRY_ASSIGN(const AiderConfigPlan config, planAiderConfig(target, bundle));

  TRY(target.makeDirs(""));
  // Written ahead of the config that names it: if this write fails, the config has not been
  // touched.
  TRY(writeStreamWithPolicy(
      target, kAiderConventionsFile,
      [&bundle](base::TextSink& sink) { return produceConventions(sink, bundle); }, kFileMode));
  // Commits the plan made above rather than planning again, so the edit rests on the bytes read
  // before the first write.
  TRY(commitAiderConfig(target, config));
  TRY(writeStreamWithPolicy(
      target, kAiderNotesFile,
      [&bundle](base::TextSink& sink) { return produceNotes(sink, bundle); }, kFileMode));
  // Reached only when every write before it succeeded, so a failed run does not get as far as a
  // new manifest.
  TRY(writeManifest(target, aiderManifest(bundle)));
  return {};
}

Status CheckAiderTarget(const schema::Bundle& bundle, const std::string& root,
                        const WriteOptions& opts) {
  std::string dir = defaultRoot(kAiderTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  // Only the plan's error matters here; the plan itself is dropped.
  TRY(planAiderConfig(target, bundle));
  return {};
}

}  // namespace ostrivel::writer
