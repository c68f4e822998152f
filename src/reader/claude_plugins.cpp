#include "reader/claude_plugins.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "reader/claude_code.hpp"
#include "reader/claude_tools.hpp"
#include "reader/common.hpp"
#include "reader/frontmatter.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {
namespace {

// Whether `part` of an "enabledPlugins" key names exactly one directory entry
// (no separator, no NUL, not "." or ".."), so joining it below the root
// cannot leave plugins/marketplaces/.
bool isPlainDirName(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return false;
  return part.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Reads one command directory into `bundle`; `plugin` is empty for the
// top-level commands. `given` holds the names handed out so far in this read.
// A plugin's entries that are not files go unnoted here: the plugin-file walk
// of the same directory notes them once.
// With `held` set, the bodies past what it holds stay in their files where
// they can (see `bodyPlace`).
Status readCommandDir(const std::string& dir, const std::string& plugin, schema::Bundle& bundle,
                      std::set<std::string, std::less<>>& given, HeldBodies* held) {
  if (const auto info = base::statPath(dir); info && !info->exists) return {};
  TRY_ASSIGN(const auto entries, base::listDir(dir));
  const SkipNotes notes = plugin.empty() ? &bundle.Warnings : nullptr;
  bundle.Commands.reserve(bundle.Commands.size() + entries.size());
  // The commands in subdirectories (commands/frontend/component.md), which
  // only the top level is read for, are named in one note.
  std::size_t nested = 0;
  std::string firstNested;
  for (const base::DirEntry& e : entries) {
    if (e.type == base::FileType::Directory && plugin.empty()) {
      walkTree(base::joinPath(dir, e.name), notes, [&](const WalkEntry& w) {
        if (w.type == base::FileType::Directory || !w.name().ends_with(".md")) {
          return WalkAction::Continue;
        }
        if (nested++ == 0) firstNested = e.name + "/" + w.rel;
        return WalkAction::Continue;
      });
    }
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    const std::string path = base::joinPath(dir, e.name);
    auto body = readEntryFile(path, e.type, notes);
    if (!body) continue;
    const std::string_view stem = base::trimSuffix(e.name, ".md");
    std::string name = plugin.empty() ? std::string(stem) : pluginCommandName(plugin, stem);
    if (given.contains(name)) name = plugin + ":" + std::string(stem);
    given.insert(name);
    schema::Command cmd;
    cmd.ID = "cmd-" + base::safeSlugForMatch(name);
    cmd.Name = std::move(name);
    if (held != nullptr && !held->holdPacked(body->data.size())) {
      if (auto place = bodyPlace(path, e.type, body->info, body->statBytes, body->data.size(),
                                 body->data)) {
        leaveBodyOnDisk(cmd, std::move(*place));
        bundle.Commands.push_back(std::move(cmd));
        continue;
      }
    }
    cmd.Body = std::move(body->data);
    bundle.Commands.push_back(std::move(cmd));
  }
  if (nested > 0) {
    bundle.Warnings.push_back(fmt::format(
        "skipped {} command{} in subdirectories of {} ({}{}): only its top-level "
        ".md files are read as commands",
        nested, nested == 1 ? "" : "s", dir, firstNested, nested == 1 ? "" : ", \u2026"));
  }
  return {};
}

// Why an enabled plugin's directory is not there to read: Claude Code itself
// installs plugins into its cache (plugins/cache/<marketplace>/<plugin>/...),
// which is not where plugins are read from.
std::string missingPluginNote(const std::string& root, const enabledPlugin& plugin) {
  const std::string cached = base::joinPath({"plugins", "cache", plugin.marketplace, plugin.name});
  const auto info = base::statPath(base::joinPath(root, cached));
  if (info && info->exists && info->type == base::FileType::Directory) {
    return "enabled and installed in the plugin cache (" + cached +
           "), which is not read: the plugin is not carried";
  }
  return "enabled but directory missing";
}

}  // namespace

std::vector<enabledPlugin> enabledClaudePlugins(const schema::JsonValue& raw) {
  std::vector<enabledPlugin> out;
  if (!raw.is_object()) return out;
  const auto block = raw.find("enabledPlugins");
  if (block == raw.end() || !block->is_object()) return out;
  // The object's members come in byte order of their keys already.
  for (const auto& [key, value] : block->items()) {
    if (value.is_boolean() && !value.get<bool>()) continue;
    const auto at = key.find('@');
    if (at == std::string::npos) continue;
    std::string_view name = std::string_view(key).substr(0, at);
    std::string_view marketplace = std::string_view(key).substr(at + 1);
    if (!isPlainDirName(name) || !isPlainDirName(marketplace)) continue;
    out.push_back(enabledPlugin{std::string(name), std::string(marketplace)});
  }
  return out;
}

std::string claudePluginDir(const std::string& root, const enabledPlugin& plugin) {
  return base::joinPath(
      {root, "plugins", "marketplaces", plugin.marketplace, "plugins", plugin.name});
}

std::string pluginCommandName(std::string_view plugin, std::string_view stem) {
  if (stem == plugin || (stem.starts_with(plugin) && stem.substr(plugin.size()).starts_with('-'))) {
    return std::string(stem);
  }
  static constexpr std::array<std::string_view, 5> kGeneric{"help", "list", "config", "status",
                                                            "configure"};
  for (std::string_view generic : kGeneric) {
    if (stem == generic) return std::string(plugin) + ":" + std::string(stem);
  }
  return std::string(stem);
}

Status readCommands(const std::string& root, schema::Bundle& bundle, HeldBodies* held) {
  std::set<std::string, std::less<>> given;
  TRY(readCommandDir(base::joinPath(root, "commands"), "", bundle, given, held));
  for (const enabledPlugin& plugin : enabledClaudePlugins(bundle.Settings.Raw)) {
    TRY(readCommandDir(base::joinPath(claudePluginDir(root, plugin), "commands"), plugin.name,
                       bundle, given, held));
  }
  return {};
}

Status readPlugins(const std::string& root, schema::Bundle& bundle) {
  for (const enabledPlugin& pair : enabledClaudePlugins(bundle.Settings.Raw)) {
    const std::string dir = claudePluginDir(root, pair);
    TRY_ASSIGN(const base::FileInfo info, base::statPath(dir));
    if (!info.exists) {
      bundle.Warnings.push_back("plugin " + pair.name + "@" + pair.marketplace + ": " +
                                missingPluginNote(root, pair));
      continue;
    }
    schema::Plugin plugin;
    plugin.ID = "plugin-" + base::safeSlugForMatch(pair.name);
    plugin.Name = pair.name;
    plugin.Marketplace = pair.marketplace;
    plugin.Enabled = true;
    if (auto text = readHarnessFile(base::joinPath({dir, ".claude-plugin", "plugin.json"}))) {
      if (auto manifest = base::parseJson(*text); manifest && manifest->is_object()) {
        if (const auto it = manifest->find("description");
            it != manifest->end() && it->is_string()) {
          plugin.Description = it->get<std::string>();
        }
        if (const auto it = manifest->find("version"); it != manifest->end() && it->is_string()) {
          plugin.Version = it->get<std::string>();
        }
        plugin.Manifest = std::move(*manifest);
      }
    }
    plugin.Files = walkPluginFiles(dir, &bundle.Warnings);
    readPluginAgents(dir, pair.name, bundle);
    bundle.Plugins.push_back(std::move(plugin));
  }
  return {};
}

void readPluginAgents(const std::string& pluginDir, const std::string& pluginName,
                      schema::Bundle& bundle) {
  const std::string dir = base::joinPath(pluginDir, "agents");
  const auto entries = base::listDir(dir);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !e.name.ends_with(".md")) continue;
    // Noted by the plugin-file walk, which meets the same entry.
    auto text = readListedFile(base::joinPath(dir, e.name), e.type, nullptr);
    if (!text) continue;
    Frontmatter fm = splitYamlFrontmatter(*text);
    const std::string fullName =
        pluginName + "-" +
        firstNonEmpty({frontmatterField(fm, "name"), base::trimSuffix(e.name, ".md")});
    schema::Agent agent;
    agent.ID = "agent-" + base::safeSlugForMatch(fullName);
    agent.Name = fullName;
    agent.Description = "Imported Claude Code plugin agent from " + pluginName + ": " +
                        std::string(frontmatterField(fm, "description"));
    agent.Model = std::string(frontmatterField(fm, "model"));
    agent.Tools = claudeAgentTools(fm);
    agent.SystemPrompt = std::move(fm.body);
    bundle.Agents.push_back(std::move(agent));
  }
}

}  // namespace ostrivel::reader
