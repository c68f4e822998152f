#include "reader/codex_plugins.hpp"

#include <map>
#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "reader/claude_tools.hpp"
#include "reader/common.hpp"
#include "reader/walks.hpp"

namespace ostrivel::reader {

namespace {

// The fields of `text` split at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::decodeRune(text, i);
    const bool space = r.valid && base::isUnicodeSpace(r.cp);
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// Script name below hooks/ -> the event key of hooks.json whose command runs
// it. A script named under several events keeps the first in key order.
std::map<std::string, std::string> hookEventTable(const schema::Plugin& plugin) {
  std::map<std::string, std::string> table;
  for (const schema::PluginFile& f : plugin.Files) {
    if (f.Path != layout::kCodexPluginHooksJson) continue;
    auto doc = base::parseJson(f.Content);
    if (!doc || !doc->is_object()) return table;
    const auto events = doc->find("hooks");
    if (events == doc->end() || !events->is_object()) return table;
    for (const auto& [event, groups] : events->items()) {
      if (!groups.is_array()) continue;
      for (const nlohmann::json& group : groups) {
        if (!group.is_object()) continue;
        const auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) continue;
        for (const nlohmann::json& entry : *entries) {
          const std::string command = stringMember(entry, "command");
          for (std::string_view field : fields(command)) {
            field = base::trimChars(field, "\"'");
            if (!field.starts_with(layout::kCodexHookCommandDir)) continue;
            table.emplace(std::string(field.substr(layout::kCodexHookCommandDir.size())), event);
          }
        }
      }
    }
    return table;
  }
  return table;
}

// "node", "bash" or "python" by the extension of the script `name`.
std::string hookLanguage(std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "python";
  }
  const std::string_view ext = name.substr(dot);
  if (ext == ".js" || ext == ".cjs" || ext == ".mjs") return "node";
  if (ext == ".sh") return "bash";
  return "python";
}

// The manifest of the plugin directory `dir`, read as the plugin-file walk
// reads the plugin's files: a regular file in the plugin's own
// .codex-plugin directory, or a link there to a regular file. nullopt when
// there is none or it cannot be read; a plugin without one is passed over
// without a word.
std::optional<std::string> readPluginManifest(const std::string& dir) {
  const std::string rel(layout::kCodexPluginManifestRel);
  auto dirInfo = base::lstatPath(base::joinPath(dir, base::dirName(rel)));
  if (!dirInfo || dirInfo->type != base::FileType::Directory) return std::nullopt;
  const std::string path = base::joinPath(dir, rel);
  auto info = base::lstatPath(path);
  if (!info || !info->exists) return std::nullopt;
  std::optional<base::FileContent> content = readEntryFile(path, info->type, nullptr);
  if (!content) return std::nullopt;
  return std::move(content->data);
}

}  // namespace

Status readCodexKestrovePlugins(const std::string& absRoot, schema::Bundle& bundle) {
  const std::string pluginsDir = base::joinPath(absRoot, layout::kCodexMarketplacePluginsDir);
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(pluginsDir));
  if (!info.exists) return {};
  TRY_ASSIGN(const std::vector<base::DirEntry> entries, base::listDir(pluginsDir));

  for (const base::DirEntry& e : entries) {
    if (e.type != base::FileType::Directory || e.name.starts_with('.')) continue;
    const std::string dir = base::joinPath(pluginsDir, e.name);
    const std::optional<std::string> manifestText = readPluginManifest(dir);
    if (!manifestText) continue;

    schema::Plugin p;
    if (auto manifest = base::parseJson(*manifestText); manifest && manifest->is_object()) {
      p.Manifest = std::move(*manifest);
    }
    p.Name = stringMember(p.Manifest, "name");
    if (p.Name.empty()) p.Name = e.name;
    p.ID = "plugin-" + base::safeSlug(p.Name);
    p.Enabled = true;
    p.Description = stringMember(p.Manifest, "description");
    p.Version = stringMember(p.Manifest, "version");
    p.Files = walkPluginFiles(dir, &bundle.Warnings);

    const bool isHookPlugin = p.Name == layout::kCodexHookPluginName;
    bundle.Plugins.push_back(std::move(p));
    if (isHookPlugin) {
      for (schema::Hook& h : hooksFromCodexHookPlugin(bundle.Plugins.back())) {
        bundle.Hooks.push_back(std::move(h));
      }
    }
  }
  return {};
}

std::vector<schema::Hook> hooksFromCodexHookPlugin(const schema::Plugin& plugin) {
  const std::map<std::string, std::string> events = hookEventTable(plugin);
  std::vector<schema::Hook> out;
  for (const schema::PluginFile& f : plugin.Files) {
    if (!std::string_view(f.Path).starts_with(layout::kCodexPluginHooksDir) ||
        f.Path == layout::kCodexPluginHooksJson) {
      continue;
    }
    schema::Hook h;
    h.Name = f.Path.substr(layout::kCodexPluginHooksDir.size());
    h.ID = "hook-" + base::safeSlug(h.Name);
    const auto it = events.find(h.Name);
    h.Event = it != events.end() && !it->second.empty() ? it->second : inferHookEvent(h.Name);
    h.Language = hookLanguage(h.Name);
    h.Body = f.Content;
    h.Kestrove = true;
    out.push_back(std::move(h));
  }
  return out;
}

std::vector<std::string> splitCSV(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = base::trimSpace(text.substr(start, comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

}  // namespace ostrivel::reader
