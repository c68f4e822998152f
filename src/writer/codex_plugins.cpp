#include "writer/codex_plugins.hpp"

#include <unordered_set>
#include <utility>

#include "base/json.hpp"
#include "base/path.hpp"
#include "layout/codex.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names
namespace {

constexpr std::string_view kHooksJsonDescription = "Ostrivel imported Claude Code global hooks";
constexpr std::string_view kPluginCategory = "Productivity";

// The smoke test checks that each hook script is there and parses; it runs
// none of them.
constexpr std::string_view kSmokeTestScript = R"SH(#!/usr/bin/env bash
# Checks that the imported hook scripts are present and parse. No hook runs.
set -u
shopt -s nullglob dotglob

plugin_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)"
hook_dir="$plugin_root/hooks"
status=0

printf 'Ostrivel hook smoke test (%s)\n' "$plugin_root"

for path in "$hook_dir"/*; do
  [ -f "$path" ] || continue
  name="$(basename "$path")"
  [ "$name" = "hooks.json" ] && continue
  case "$name" in
    *.py) python3 -m py_compile "$path" || status=1 ;;
    *.sh) bash -n "$path" || status=1 ;;
    *.js | *.mjs | *.cjs) node --check "$path" || status=1 ;;
    *) printf 'skip unknown hook type: %s\n' "$path" ;;
  esac
done

printf 'Syntax checks complete. Hook scripts were not executed.\n'
exit "$status"
)SH";

// The banner is the recall phrase of the manifest's smoke-test check.
static_assert(kSmokeTestScript.find(kCodexHookSmokeTestBanner) != std::string_view::npos);

bool isShellSafeExtensionChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string_view interpreterFor(std::string_view language) {
  if (language == "sh" || language == "bash") return "bash ";
  if (language == "node" || language == "javascript") return "node ";
  return "python3 ";
}

std::string_view extensionFor(std::string_view language) {
  if (language == "sh" || language == "bash") return ".sh";
  if (language == "node" || language == "javascript") return ".js";
  return ".py";
}

std::string encodeOrEmpty(const nlohmann::json& value) {
  // Plugin manifests come from bundles, whose numbers are all finite once
  // read; an encoding failure leaves the file empty rather than half-written.
  auto text = base::encodeJson(value, true);
  return text ? std::move(*text) : std::string();
}

std::string pluginDir(const schema::Plugin& plugin) {
  return std::string(kCodexMarketplacePluginsDir) + "/" + safeSlug(plugin.Name);
}

}  // namespace

std::string hookScriptFilename(const schema::Hook& hook) {
  const std::string& name = hook.Name;
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  std::string stem = name;
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    ext = name.substr(dot);
    stem = name.substr(0, dot);
  }
  // The name lands unquoted in a shell command line in hooks.json, so an
  // "extension" with characters the shell would act on is part of the stem
  // instead, and is slugged with it.
  for (std::size_t i = 1; i < ext.size(); ++i) {
    if (!isShellSafeExtensionChar(ext[i])) {
      ext.clear();
      stem = name;
      break;
    }
  }
  // An extension too long for one file name beside the slug (and the "-2"
  // that tells two scripts apart, see hookScriptFilenames) is part of the stem
  // as well; the slug is never longer than base::kSlugMaxBytes.
  constexpr std::size_t kCounterRoom = 8;
  static_assert(base::kSlugMaxBytes + 3 + kCounterRoom <= base::kNameMaxBytes);
  if (!ext.empty() && safeSlug(stem).size() + ext.size() + kCounterRoom > base::kNameMaxBytes) {
    ext.clear();
    stem = name;
  }
  if (ext.empty()) ext = extensionFor(hook.Language);
  const std::string& source = !stem.empty() ? stem : (!hook.ID.empty() ? hook.ID : hook.Name);
  return safeSlug(source) + ext;
}

std::vector<std::string> hookScriptFilenames(const schema::List<schema::Hook>& hooks) {
  std::vector<std::string> names;
  names.reserve(hooks.size());
  std::unordered_set<std::string> taken;
  for (const schema::Hook& h : hooks) {
    std::string name = hookScriptFilename(h);
    if (!taken.insert(name).second) {
      const std::size_t dot = name.rfind('.');
      const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
      const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
      for (int n = 2;; ++n) {
        std::string candidate = stem + "-" + std::to_string(n) + ext;
        if (taken.insert(candidate).second) {
          name = std::move(candidate);
          break;
        }
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::string hookCommandFor(const schema::Hook& hook, const std::string& filename) {
  return std::string(interpreterFor(hook.Language)) + std::string(kCodexHookCommandDir) + filename;
}

std::string hookCommand(const schema::Hook& hook) {
  return hookCommandFor(hook, hookScriptFilename(hook));
}

schema::Plugin codexHookPlugin(const schema::List<schema::Hook>& hooks) {
  schema::Plugin p;
  p.ID = kCodexHookPluginID;
  p.Name = kCodexHookPluginName;
  p.Description = kCodexHookPluginDescription;
  p.Version = kCodexPluginDefaultVersion;
  p.Enabled = true;
  p.Manifest = nlohmann::json::object();
  p.Manifest["name"] = kCodexHookPluginName;
  p.Manifest["version"] = kCodexPluginDefaultVersion;
  p.Manifest["description"] = kCodexHookPluginDescription;
  p.Manifest["author"] = {{"name", "Ostrivel"}};

  nlohmann::json events = nlohmann::json::object();
  const std::vector<std::string> names = hookScriptFilenames(hooks);
  for (std::size_t i = 0; i < hooks.size(); ++i) {
    const schema::Hook& h = hooks[i];
    p.Files.push_back({std::string(kCodexPluginHooksDir) + names[i], h.Body, "exec"});
    nlohmann::json entry = {
        {"type", "command"}, {"command", hookCommandFor(h, names[i])}, {"timeout", 10}};
    nlohmann::json group = nlohmann::json::object();
    group["hooks"] = nlohmann::json::array({std::move(entry)});
    events[h.Event.empty() ? std::string("unknown") : h.Event].push_back(std::move(group));
  }
  nlohmann::json hooksJson = nlohmann::json::object();
  hooksJson["description"] = kHooksJsonDescription;
  hooksJson["hooks"] = std::move(events);
  p.Files.push_back({std::string(kCodexPluginHooksJson), encodeOrEmpty(hooksJson) + "\n", ""});
  p.Files.push_back({std::string(kCodexPluginSmokeTestRel), std::string(kSmokeTestScript), "exec"});
  return p;
}

std::vector<schema::Plugin> codexPluginsForBundle(const schema::Bundle& bundle) {
  std::vector<schema::Plugin> out;
  out.reserve(bundle.Plugins.size() + 1);
  const bool hasHooks = !bundle.Hooks.empty();
  for (const schema::Plugin& p : bundle.Plugins) {
    // A hook plugin read back from an earlier import: its hooks are in the
    // bundle again and the plugin is rebuilt from them below.
    if (hasHooks && safeSlug(p.Name) == kCodexHookPluginName) continue;
    out.push_back(p);
  }
  if (hasHooks) out.push_back(codexHookPlugin(bundle.Hooks));
  return out;
}

bool pluginHasFile(std::string_view test, const schema::Plugin& plugin) {
  for (const schema::PluginFile& f : plugin.Files) {
    if (test.ends_with('/') ? std::string_view(f.Path).starts_with(test) : f.Path == test) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> pluginCapabilities(const schema::Plugin& plugin) {
  std::vector<std::string> caps;
  if (pluginHasFile("commands/", plugin)) caps.emplace_back("Commands");
  if (pluginHasFile("hooks/hooks.json", plugin)) caps.emplace_back("Hooks");
  if (pluginHasFile("skills/", plugin)) caps.emplace_back("Skills");
  if (pluginHasFile("agents/", plugin)) caps.emplace_back("Agents");
  if (pluginHasFile(".mcp.json", plugin)) caps.emplace_back("MCP");
  if (caps.empty()) caps.emplace_back("Reference");
  return caps;
}

nlohmann::json codexPluginManifest(const schema::Plugin& plugin) {
  nlohmann::json m = plugin.Manifest.is_object() ? plugin.Manifest : nlohmann::json::object();
  m["name"] = safeSlug(plugin.Name);
  if (!plugin.Version.empty()) {
    m["version"] = plugin.Version;
  } else if (!m.contains("version")) {
    m["version"] = kCodexPluginDefaultVersion;
  }
  if (!plugin.Description.empty()) m["description"] = plugin.Description;
  if (pluginHasFile("skills/", plugin)) m["skills"] = "./skills/";
  if (pluginHasFile("hooks/hooks.json", plugin)) m["hooks"] = "./hooks/hooks.json";
  if (pluginHasFile(".mcp.json", plugin)) m["mcpServers"] = "./.mcp.json";
  if (pluginHasFile(".app.json", plugin)) m["apps"] = "./.app.json";
  if (!m.contains("interface")) {
    std::string developer = "Imported";
    if (const auto a = m.find("author"); a != m.end() && a->is_object()) {
      if (const auto n = a->find("name");
          n != a->end() && n->is_string() && !n->get_ref<const std::string&>().empty()) {
        developer = n->get<std::string>();
      }
    }
    const bool described = !plugin.Description.empty();
    m["interface"] = {
        {"displayName", plugin.Name},
        {"shortDescription", described ? plugin.Description : "Imported Claude Code plugin."},
        {"longDescription",
         described ? plugin.Description : "Imported from a Claude Code plugin by Ostrivel."},
        {"developerName", developer},
        {"category", kPluginCategory},
        {"capabilities", pluginCapabilities(plugin)},
    };
  }
  return m;
}

nlohmann::json codexMarketplaceManifest(const std::vector<schema::Plugin>& plugins) {
  nlohmann::json list = nlohmann::json::array();
  for (const schema::Plugin& p : plugins) {
    const std::string slug = safeSlug(p.Name);
    list.push_back({
        {"name", slug},
        {"source", {{"source", "local"}, {"path", "./plugins/" + slug}}},
        {"policy", {{"installation", "INSTALLED_BY_DEFAULT"}, {"authentication", "ON_USE"}}},
        {"category", kPluginCategory},
    });
  }
  nlohmann::json m = nlohmann::json::object();
  m["name"] = kCodexMarketplaceName;
  m["interface"] = {{"displayName", kCodexMarketplaceDisplayName}};
  m["plugins"] = std::move(list);
  return m;
}

std::string rewriteClaudePluginRefs(std::string_view text) {
  std::string out(text);
  for (std::string_view from :
       {std::string_view("${CLAUDE_PLUGIN_ROOT}"), std::string_view("$CLAUDE_PLUGIN_ROOT")}) {
    std::string next;
    next.reserve(out.size());
    std::size_t pos = 0;
    while (true) {
      const std::size_t hit = out.find(from, pos);
      if (hit == std::string::npos) break;
      next.append(out, pos, hit - pos);
      next += '.';
      pos = hit + from.size();
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
  }
  return out;
}

TomlTables codexPluginConfigTables(const std::vector<schema::Plugin>& plugins,
                                   std::string_view marketplaceDir) {
  TomlTables tables;
  tables[std::string(kCodexMarketplacesTable) + "." + std::string(kCodexMarketplaceName)] = {
      {"source_type", TomlValue::plain("local")},
      {"source", TomlValue::plain(std::string(marketplaceDir))},
  };
  for (const schema::Plugin& p : plugins) {
    tables[std::string(kCodexPluginsTable) + ".\"" + safeSlug(p.Name) + "@" +
           std::string(kCodexMarketplaceName) + "\""] = {{"enabled", TomlValue::raw("true")}};
  }
  return tables;
}

Result<CodexConfigEdit> codexPluginConfigEdit(const TargetRoot& target,
                                              const std::vector<schema::Plugin>& plugins) {
  // Codex resolves the marketplace from config.toml, wherever it runs from.
  TRY_ASSIGN(const std::string marketplaceDir,
             base::absPath(base::joinPath(target.root(), kCodexMarketplaceDir)));
  return CodexConfigEdit{codexPluginConfigTables(plugins, marketplaceDir), {}};
}

Status applyCodexPluginConfig(TargetRoot& target, const std::vector<schema::Plugin>& plugins) {
  const WriteOptions& options = target.options();
  if (options.DryRun || options.SkipPlatformConfig) return {};
  TRY_ASSIGN(const CodexConfigEdit edit, codexPluginConfigEdit(target, plugins));
  return mergeCodexConfig(target, edit);
}

Status writeCodexPlugins(TargetRoot& target, const std::vector<schema::Plugin>& plugins) {
  TRY(writeCodexPluginFiles(target, plugins));
  return applyCodexPluginConfig(target, plugins);
}

Status writeCodexPluginFiles(TargetRoot& target, const std::vector<schema::Plugin>& plugins) {
  for (const schema::Plugin& p : plugins) {
    const std::string dir = pluginDir(p);
    const CarriedPaths paths(p.Files, &schema::PluginFile::Path);
    for (const schema::PluginFile& f : p.Files) {
      const std::string rel = paths.of(f.Path);
      if (rel.empty() || rel == kCodexPluginManifestRel) continue;
      std::string loaded;
      TRY_ASSIGN(const std::string_view bytes, carriedBytes(f, loaded));
      TRY(writeFileWithPolicy(target, dir + "/" + rel, rewriteClaudePluginRefs(bytes),
                              f.Mode == "exec" ? kExecMode : kFileMode));
    }
    TRY_ASSIGN(const std::string manifest, base::encodeJson(codexPluginManifest(p), true));
    TRY(writeFileWithPolicy(target, dir + "/" + std::string(kCodexPluginManifestRel), manifest,
                            kFileMode));
  }
  TRY_ASSIGN(const std::string marketplace,
             base::encodeJson(codexMarketplaceManifest(plugins), true));
  TRY(writeFileWithPolicy(target, kCodexMarketplaceManifestRel, marketplace, kFileMode));
  return {};
}

std::string codexHooksNote(const schema::List<schema::Hook>& hooks, bool skipPlatformConfig) {
  std::string out = "# Hooks ported to Codex plugin with caveats\n\n";
  out += skipPlatformConfig
             ? "Ostrivel generated `kestrove-marketplace/plugins/kestrove-imported-hooks/`. It did "
               "not enable `kestrove-imported-hooks@kestrove-import` in `config.toml` because "
               "cross-tool central sync leaves platform config target-local by default.\n\n"
             : "Ostrivel generated `kestrove-marketplace/plugins/kestrove-imported-hooks/` and "
               "enabled `kestrove-imported-hooks@kestrove-import` in `config.toml`.\n\n";
  out += "Smoke test without side effects:\n\n```sh\nbash ";
  out += kCodexHookSmokeTest;
  out += "\n```\n\nSource hooks mapped:\n\n";
  for (const schema::Hook& h : hooks) {
    out += "- `" + h.Name + "` (" + h.Event + ", " + h.Language + ")\n";
  }
  out +=
      "\nValidate these hooks in a real Codex session before relying on them for blocking "
      "behavior; event payload schemas may differ from Claude Code.\n";
  return out;
}

Status writeCodexHooksNote(TargetRoot& target, const schema::List<schema::Hook>& hooks) {
  TRY(writeFileWithPolicy(target, kCodexHooksNote,
                          codexHooksNote(hooks, target.options().SkipPlatformConfig), kFileMode));
  return {};
}

}  // namespace ostrivel::writer
