#include "reader/continue.hpp"

#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/continue.hpp"
#include "layout/firstrun.hpp"
#include "layout/main_frame.hpp"
#include "reader/common.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/mcp_block.hpp"
#include "reader/own_frame.hpp"
#include "reader/prompt_header.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;  // the Continue names shared with the writer

namespace {

// The agent's own system prompt in the body of an agent prompt: the marker
// paragraph goes wherever it stands. An agent written without a system prompt
// leaves the marker sentence alone at the end, with no blank line after it to
// make it a paragraph; that is the writer's text too.
std::string continueAgentSystemPrompt(std::string&& body) {
  base::eraseAll(body, kContinueAgentMarker);
  std::string prompt = base::keepPart(std::move(body), base::trimSpace(body));
  if (prompt == kContinueAgentMarkerSentence) prompt.clear();
  return prompt;
}

Status readContinueConfig(const std::string& root, schema::Bundle& bundle) {
  const auto text = readOptionalHarnessFile(base::joinPath(root, kContinueConfigFile),
                                            SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return {};
  TRY_ASSIGN(schema::JsonValue obj, base::parseJson(*text));
  if (!obj.is_object()) return {};
  if (const auto models = obj.find(kContinueModelsKey); models != obj.end() && models->is_array() &&
                                                        !models->empty() &&
                                                        models->front().is_object()) {
    const schema::JsonValue& first = models->front();
    if (const auto model = first.find(kContinueModelKey);
        model != first.end() && model->is_string()) {
      bundle.Settings.DefaultModel = model->get<std::string>();
    }
  }
  appendMCPServers(obj, kContinueMcpServersKey, /*takeType=*/true, bundle.MCPServers,
                   layout::kHyphenMcpTypes);
  bundle.Settings.Raw = std::move(obj);
  return {};
}

// Calls `classify` with the name and content of every "*.md" file listed in
// root/`dir`, in byte order of the names. `skip`, when it holds, leaves a file
// out.
template <class Classify, class Skip>
void readMarkdownDir(const std::string& root, std::string_view dir, SkipNotes notes,
                     Classify classify, Skip skip) {
  const std::string path = base::joinPath(root, dir);
  auto entries = base::listDir(path);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(kContinueFileExt)) continue;
    auto content = readListedFile(base::joinPath(path, e.name), e.type, notes);
    if (!content || skip(e.name, *content)) continue;
    classify(e.name, std::move(*content));
  }
}

}  // namespace

void classifyContinueRule(std::string_view fileName, std::string content, schema::Bundle& bundle) {
  const std::string stem(base::trimSuffix(fileName, kContinueFileExt));
  const std::string_view text = base::trimSpace(content);

  if (std::string_view(stem).starts_with(kContinueMemoryPrefix)) {
    const TypedMemoryName typed =
        splitTypedMemoryName(std::string_view(stem).substr(kContinueMemoryPrefix.size()));
    schema::Memory m;
    m.ID = std::string(kContinueMemoryPrefix) + stem;
    m.Name = std::string(typed.name);
    m.Type = std::string(typed.type);
    m.Body = base::keepPart(std::move(content), text);
    bundle.Memories.push_back(std::move(m));
    return;
  }

  const bool own = stem == kContinueCoreStem || stem == kContinueInitStem;
  bundle.Instructions.push_back(schema::Instruction{
      std::string(own ? kContinueOwnRuleIDPrefix : kContinueRuleIDPrefix) + stem,
      std::string(own ? schema::kGlobalScope : schema::kProjectScope), stem,
      base::keepPart(std::move(content), text), std::string(fileName)});
}

void classifyContinuePrompt(std::string_view fileName, std::string content,
                            schema::Bundle& bundle) {
  const std::string stem(base::trimSuffix(fileName, kContinueFileExt));
  PromptHeader header = splitPromptHeaderInPlace(std::move(content));
  std::string name = std::move(header.title);
  if (name.empty()) {
    name = std::string(
        base::trimPrefix(base::trimPrefix(stem, kContinueSkillPrefix), kContinueAgentPrefix));
  }

  if (std::string_view(stem).starts_with(kContinueSkillPrefix)) {
    schema::Skill skill;
    skill.ID = std::string(kContinueSkillPrefix) + stem;
    skill.Name = std::move(name);
    skill.Description = std::move(header.description);
    skill.Body = std::move(header.body);
    if (skill.Description.empty()) layout::unguardFirstLine(skill.Body);
    bundle.Skills.push_back(std::move(skill));
  } else if (std::string_view(stem).starts_with(kContinueAgentPrefix)) {
    schema::Agent agent;
    agent.ID = std::string(kContinueAgentPrefix) + stem;
    agent.Name = std::move(name);
    agent.Description = std::move(header.description);
    agent.SystemPrompt = continueAgentSystemPrompt(std::move(header.body));
    bundle.Agents.push_back(std::move(agent));
  } else {
    bundle.Instructions.push_back(schema::Instruction{
        std::string(kContinuePromptIDPrefix) + stem, std::string(schema::kProjectScope),
        std::move(name), std::move(header.body), std::string(fileName)});
  }
}

namespace {

Result<schema::Bundle> readContinueHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kContinueTool), abs);

  runQuietStep([&] { return readContinueConfig(abs, bundle); });

  // The first-run rule a writer leaves, unchanged, is the program's own text,
  // not one of the user's rules.
  const std::string initName = std::string(kContinueInitStem) + std::string(kContinueFileExt);
  const std::string initText = layout::InitRule(kContinueTool);
  readMarkdownDir(
      abs, kContinueRulesDir, SkipNotes::unreadableOnly(bundle.Warnings),
      [&](std::string_view name, std::string content) {
        classifyContinueRule(name, std::move(content), bundle);
      },
      [&](std::string_view name, std::string_view content) {
        return name == initName && content == initText;
      });
  readMarkdownDir(
      abs, kContinuePromptsDir, SkipNotes::unreadableOnly(bundle.Warnings),
      [&](std::string_view name, std::string content) {
        classifyContinuePrompt(name, std::move(content), bundle);
      },
      [](std::string_view, std::string_view) { return false; });

  finishBundle(bundle);
  // The core rule is ours by its name: only what the user wrote in it stays.
  keepUserPartOfID(bundle, std::string(kContinueOwnRuleIDPrefix) + std::string(kContinueCoreStem),
                   layout::kCoreRuleFrame, true);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadContinue(const std::string& root) {
  return readWhole([&] { return readContinueHome(root); });
}

}  // namespace ostrivel::reader
