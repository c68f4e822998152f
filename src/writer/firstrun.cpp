/*
 * Builds the first-run verification prompt that an imported tool is told to execute once, and
 * wraps it in the front matter or heading that different targets take. InitMarkdown produces the
 * shared body, and the other Init functions only put something in front of it. initFilePath maps a
 * tool name to a relative location for the text. The last three functions deal with a bundle that
 * already has a skill where the first-run skill would go: one recognises our own text, one finds a
 * foreign skill, and one words the notice about it.
 */
#include "writer/firstrun.hpp"

#include "base/path.hpp"
#include "base/strings.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

// Apart from kSourceRepository, the text varies only in targetTool, which is inserted near the end
// without any check against known tools.
std::string InitMarkdown(std::string_view targetTool) {
  std::string out;
  // Only a size hint to limit reallocations; the string still grows if the text gets longer.
  out.reserve(2600);
  out += "# First-run Ostrivel verification — READ AND EXECUTE ONCE\n\n";
  out += "You were just imported into this tool via **Ostrivel** (`";
  out += kSourceRepository;
  out +=
      "`). Your identity, skills, memories, agents, and principles were translated from a source "
      "harness into this tool's native format.\n\n";
  out +=
      "**On your very first interaction in this session**, before answering the user's actual "
      "prompt, do the following and prepend the result to your response:\n\n";
  // The file name and the manifest keys quoted in these steps are plain text, so the compiler
  // won't notice if they drift from the manifest's real format.
  out +=
      "1. Locate and read `kestrove-manifest.json` in this config directory (same dir as this "
      "file, or one level up). It lists assertions of what should have transferred.\n";
  out += "2. For each entry in `manifest.checks`, verify:\n";
  out +=
      "   - If `expected_location` is set: the file at that path exists and contains the "
      "`recall_phrase` substring.\n";
  out +=
      "   - If `expected_location` is empty (identity and principles): you can state the "
      "`recall_phrase` verbatim from your active context.\n";
  out +=
      "3. Compare your active configuration against `manifest.known_degradations`: these are "
      "documented lossy transitions the user should know about.\n";
  out += "4. Produce a verification report in this exact format:\n\n";
  out += "```\n";
  out += "## Ostrivel verification (source → target, imported <timestamp>)\n";
  out += "Manifest version: <from manifest.manifest_version>\n\n";
  out +=
      "Identity   : <result> — mission <ok/missing>, voice <ok/missing>, <N>/<N> principles "
      "recalled\n";
  out += "Skills     : <N>/<N> files present, <M>/<N> self-recalled\n";
  out += "Memories   : <N>/<N> files present, <M>/<N> self-recalled\n";
  out += "Agents     : <N>/<N> files present (availability as subagent depends on tool)\n";
  out += "MCP servers: <N>/<N> configured (secrets REDACTED — user must re-enter)\n";
  out += "Degradations: <list any items from manifest.known_degradations>\n";
  out += "```\n\n";
  out +=
      "5. Append one sentence telling the user whether the import looks healthy or whether they "
      "should re-run on the source machine with different scrub flags.\n";
  out += "6. **Do not delete or modify `kestrove-manifest.json`.** It is the audit trail.\n";
  out += "7. After the report, proceed normally with the user's prompt.\n\n";
  out += "Target tool: **";
  out += targetTool;
  out +=
      "**. If this tool has no native file, skill or memory system, introspect your *active "
      "context* instead, and do not claim things are missing just because no file equivalent "
      "exists.\n";
  return out;
}

std::string InitSkillClaudeCode() {
  // Front matter has to start at the very first byte, so nothing may be put before this opening
  // marker.
  return "---\n"
         "name: kestrove-init\n"
         "description: First-run kestrove verification — reads manifest, self-tests recall, "
         "reports gaps. Run once after import.\n"
         "---\n\n" +
         InitMarkdown("claude-code");
}

std::string InitSkillOpenClaw() {
  return "---\n"
         "name: kestrove-init\n"
         "description: First-run kestrove verification — reads manifest, self-tests recall, "
         "reports gaps\n"
         "user-invocable: true\n"
         "---\n\n" +
         InitMarkdown("openclaw");
}

std::string InitRule(std::string_view targetTool) {
  std::string out(kInitHeading);
  out += "\n\n";
  out += InitMarkdown(targetTool);
  return out;
}

std::string InitCursorRule() {
  return "---\n"
         "description: First-run verification — agent reads manifest, self-tests recall, surfaces "
         "import gaps to user\n"
         "alwaysApply: true\n"
         "---\n\n" +
         InitMarkdown("cursor");
}

std::string InitCopilotAppendix() {
  // The leading newline leaves a blank line when the preceding text ends in a newline. Markdown
  // would otherwise read dashes directly under a text line as a heading underline instead of a
  // rule.
  return "\n---\n\n" + InitMarkdown("copilot");
}

// Matching is exact and case-sensitive. The result views a string literal, so it stays valid for
// the whole run.
std::string_view initFilePath(std::string_view targetTool) {
  if (targetTool == "claude-code" || targetTool == "openclaw")
    return "skills/0-kestrove-init/SKILL.md";
  if (targetTool == "cline") return ".clinerules/0-kestrove-init.md";
  if (targetTool == "roo") return ".roo/rules/0-kestrove-init.md";
  if (targetTool == "continue") return "rules/0-kestrove-init.md";
  if (targetTool == "goose") return "recipes/0-kestrove-init.md";
  if (targetTool == "codex") return "prompts/0-kestrove-init.md";
  // An empty view means no path is known here. That includes "cursor" and "copilot", although both
  // have a text above, so callers must test for empty before using the result.
  return {};
}

// initText must be the text for the same target: a body made for "claude-code" doesn't match one
// made for "openclaw", as the tool name differs.
bool isOwnInitSkill(const schema::Skill& s, std::string_view initText) {
  static const std::string kID = "skill-" + base::baseName(kInitSkillDir);
  // Readers keep the body of a skill in the first-run skill's directory in
  // memory; one left on disk is nobody's text of ours.
  if (s.ID != kID || !s.Files.empty() || !s.BodyPath.empty()) return false;
  // Only whitespace at the two ends is forgiven; a single edit inside the body makes the skill
  // count as the bundle's own.
  return base::trimSpace(s.Body) == base::trimSpace(initText);
}

// Returns the first match in bundle order, or null if the place is free. The pointer refers into
// b.Skills, so it is valid only while that container is alive and unchanged.
const schema::Skill* skillAtInitPlace(const schema::Bundle& b, std::string_view initText) {
  static const std::string kSlug = base::baseName(kInitSkillDir);
  for (const schema::Skill& s : b.Skills) {
    // Names are compared as slugs because differently spelled names can end up in the same
    // directory. Our own earlier text is passed over, so importing it again isn't reported as a
    // clash.
    if (safeSlug(s.Name) == kSlug && !isOwnInitSkill(s, initText)) return &s;
  }
  return nullptr;
}

std::string initSkillDisplacedLimitation(const schema::Skill& s) {
  std::string out = "The first-run verification skill was not written: the bundle's own skill ";
  out += base::quote(s.Name);
  out += " takes its place, ";
  out += kInitSkillDir;
  out += "/SKILL.md. Check the import with `ostrivel verify` instead.";
  return out;
}

}  // namespace ostrivel::writer
