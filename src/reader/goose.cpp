#include "reader/goose.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "base/yaml.hpp"
#include "layout/goose.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/own_frame.hpp"
#include "reader/prompt_header.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;

namespace {

// The main file's instruction and memories; the shape of the file, for
// taking the instruction down to the user's part once the identity is in.
MainFileShape readGooseMainFile(const std::string& root, schema::Bundle& bundle) {
  for (const std::string_view name : {kGooseMainFile, kGooseFallbackMainFile}) {
    auto text = readOptionalHarnessFile(base::joinPath(root, name),
                                        SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text || text->empty()) continue;
    schema::Instruction in;
    in.ID = std::string(kGooseInstructionIDPrefix) +
            base::toLowerSimple(base::trimSuffix(name, kGooseRecipeExtension));
    in.Scope = "global";
    in.Title = std::string(name);
    in.Source = std::string(name);
    // In a file of ours only the remembered context holds memories: the
    // instruction sections are the user's text as it is.
    const MainFileShape shape = shapeOfMainFile(*text, kGooseFrame);
    if (shape.ours()) {
      extractGooseMemories(shape.items(*text), bundle, true);
    } else {
      extractGooseMemories(*text, bundle);
    }
    in.Body = std::move(*text);
    bundle.Instructions.push_back(std::move(in));
    return shape;
  }
  return {};
}

void readRecipes(const std::string& root, schema::Bundle& bundle) {
  const std::string dir = base::joinPath(root, kGooseRecipesDir);
  auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(kGooseRecipeExtension)) continue;
    auto text = readListedFile(base::joinPath(dir, e.name), e.type,
                               SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text) continue;
    classifyGooseRecipe(e.name, std::move(*text), bundle);
  }
}

void readGooseConfig(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kGooseConfigYaml),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  std::string model = gooseConfigModel(*text);
  if (!model.empty()) bundle.Settings.DefaultModel = std::move(model);
  appendGooseExtensions(*text, bundle.MCPServers);
}

// The scalar value of `key` in `mapping`, when it is one.
const base::YamlNode* scalarValue(const base::YamlNode& mapping, std::string_view key) {
  const std::size_t at = base::findYamlKey(mapping, key);
  if (at == std::string_view::npos) return nullptr;
  const base::YamlNode& v = mapping.value(at);
  return v.kind == base::YamlNode::Kind::kScalar ? &v : nullptr;
}

// The server of one extension entry, or nullopt for a kind that is none.
std::optional<schema::MCPServer> extensionServer(const std::string& name,
                                                 const base::YamlNode& entry) {
  if (!entry.isMapping()) return std::nullopt;
  const base::YamlNode* type = scalarValue(entry, kGooseExtensionType);
  if (type == nullptr) return std::nullopt;
  schema::MCPServer s;
  s.ID = "mcp-" + name;
  s.Name = name;
  if (type->text == kGooseExtensionTypeStdio) {
    if (const base::YamlNode* cmd = scalarValue(entry, kGooseExtensionCmd)) s.Command = cmd->text;
    if (const std::size_t at = base::findYamlKey(entry, kGooseExtensionArgs);
        at != std::string_view::npos && entry.value(at).kind == base::YamlNode::Kind::kSequence) {
      for (const base::YamlNode& a : entry.value(at).children) {
        if (a.kind == base::YamlNode::Kind::kScalar) s.Args.push_back(a.text);
      }
    }
    if (const std::size_t at = base::findYamlKey(entry, kGooseExtensionEnvs);
        at != std::string_view::npos && entry.value(at).isMapping()) {
      const base::YamlNode& envs = entry.value(at);
      for (std::size_t i = 0; i < envs.pairCount(); ++i) {
        if (envs.key(i).kind == base::YamlNode::Kind::kScalar &&
            envs.value(i).kind == base::YamlNode::Kind::kScalar) {
          s.Env[envs.key(i).text] = envs.value(i).text;
        }
      }
    }
    return s;
  }
  if (type->text == kGooseExtensionTypeStreamableHttp || type->text == kGooseExtensionTypeSse) {
    s.Type = std::string(bundleMcpType(kGooseMcpTypes, type->text));
    if (const base::YamlNode* uri = scalarValue(entry, kGooseExtensionUri)) s.URL = uri->text;
    return s;
  }
  return std::nullopt;
}

}  // namespace

void appendGooseExtensions(std::string_view text, schema::List<schema::MCPServer>& out) {
  auto docs = base::parseYaml(text);
  if (!docs || docs->empty() || !docs->front().isMapping()) return;
  const base::YamlNode& root = docs->front();
  const std::size_t at = base::findYamlKey(root, kGooseExtensionsKey);
  if (at == std::string_view::npos || !root.value(at).isMapping()) return;
  const base::YamlNode& extensions = root.value(at);
  for (std::size_t i = 0; i < extensions.pairCount(); ++i) {
    if (extensions.key(i).kind != base::YamlNode::Kind::kScalar) continue;
    if (auto s = extensionServer(extensions.key(i).text, extensions.value(i))) {
      out.push_back(std::move(*s));
    }
  }
}

void extractGooseMemories(std::string_view text, schema::Bundle& bundle, bool guarded) {
  bool inside = false;
  bool collecting = false;
  bool descriptionMayFollow = false;
  schema::Memory current;
  std::string buffer;

  const auto finish = [&] {
    if (!collecting) return;
    collecting = false;
    current.Body = std::string(base::trimSpace(buffer));
    buffer.clear();
    if (!current.Name.empty() || !current.Body.empty())
      bundle.Memories.push_back(std::move(current));
    current = schema::Memory{};
  };

  FenceTracker fence;
  for (const std::string_view line : base::Lines(text)) {
    // A memory's text written guarded holds only fences it closes, and
    // nothing in them is a heading.
    if (guarded && collecting && fence.inFence(line)) {
      buffer += line;
      buffer += '\n';
      descriptionMayFollow = false;
      continue;
    }
    const std::string_view t = base::trimSpace(line);
    if (t.starts_with("# ")) {
      const bool section =
          base::toLowerSimple(t.substr(2)).find(kGooseRememberedContextMark) != std::string::npos;
      if (!section && inside) finish();
      inside = section;
      continue;
    }
    if (!inside) continue;
    if (t.starts_with("## ")) {
      finish();
      collecting = true;
      current.Name = std::string(t.substr(3));
      current.ID = std::string(kGooseMemoryIDPrefix) + base::safeSlugForMatch(current.Name);
      current.Type = std::string(kGooseMemoryType);
      descriptionMayFollow = true;
      continue;
    }
    if (!collecting) continue;
    if (descriptionMayFollow && !t.empty() && t.front() == '_' && t.back() == '_') {
      current.Description = std::string(base::trimChars(t, "_"));
      descriptionMayFollow = false;
      continue;
    }
    if (guarded) {
      appendUnguardedLine(buffer, line, kGooseFrame);
    } else {
      buffer += line;
    }
    buffer += '\n';
    if (!t.empty()) descriptionMayFollow = false;
  }
  finish();
}

void classifyGooseRecipe(std::string_view fileName, std::string text, schema::Bundle& bundle) {
  const std::string_view stem = base::trimSuffix(fileName, kGooseRecipeExtension);
  PromptHeader header = splitPromptHeaderInPlace(std::move(text));
  std::string name = !header.title.empty()
                         ? std::move(header.title)
                         : std::string(base::trimPrefix(base::trimPrefix(stem, kGooseSkillPrefix),
                                                        kGooseAgentPrefix));

  if (stem.starts_with(kGooseSkillPrefix)) {
    schema::Skill skill;
    skill.ID = "skill-" + std::string(stem);
    skill.Name = std::move(name);
    skill.Description = std::move(header.description);
    skill.Body = std::move(header.body);
    if (skill.Description.empty()) layout::unguardFirstLine(skill.Body);
    bundle.Skills.push_back(std::move(skill));
  } else if (stem.starts_with(kGooseAgentPrefix)) {
    std::string marker(kGooseAgentMarker);
    marker += "\n\n";
    base::eraseAll(header.body, marker);
    schema::Agent agent;
    agent.ID = "agent-" + std::string(stem);
    agent.Name = std::move(name);
    agent.Description = std::move(header.description);
    agent.SystemPrompt = base::keepPart(std::move(header.body), base::trimSpace(header.body));
    // An agent written without a system prompt leaves the marker alone at
    // the end, with no blank line after it to make it a paragraph; that is
    // the writer's text too.
    if (agent.SystemPrompt == kGooseAgentMarker) agent.SystemPrompt.clear();
    bundle.Agents.push_back(std::move(agent));
  } else {
    bundle.Instructions.push_back(
        schema::Instruction{std::string(kGooseRecipeIDPrefix) + std::string(stem), "project",
                            std::move(name), std::move(header.body), std::string(fileName)});
  }
}

std::string gooseConfigModel(std::string_view text) {
  std::string model;
  for (std::string_view line : base::Lines(text)) {
    while (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view t = base::trimSpace(line);
    if (t.empty() || t.starts_with('#')) continue;
    if (line.starts_with(' ') || line.starts_with('\t')) continue;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    if (base::trimSpace(t.substr(0, colon)) != kGooseModelKey) continue;
    const std::string_view value = base::trimChars(base::trimSpace(t.substr(colon + 1)), "\"'");
    if (!value.empty()) model = std::string(value);
  }
  return model;
}

namespace {

Result<schema::Bundle> readGooseHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kGooseTool), abs);
  const MainFileShape main = readGooseMainFile(abs, bundle);
  readRecipes(abs, bundle);
  readGooseConfig(abs, bundle);
  const ItemSections items = main.itemSections(0);
  finishBundle(bundle, {&items, 1});
  keepUserPart(bundle, 0, main);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadGoose(const std::string& root) {
  return readWhole([&] { return readGooseHome(root); });
}

}  // namespace ostrivel::reader
