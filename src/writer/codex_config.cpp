#include "writer/codex_config.hpp"

#include <toml++/toml.h>

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/toml_text.hpp"
#include "base/treewalk.hpp"
#include "writer/codex_layout.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {
namespace {

// ---- TOML keys -----------------------------------------------------------

using KeyPath = std::vector<std::string>;

// The key path `text` stands for; a text that is no TOML key matches only
// itself.
KeyPath keyOf(std::string_view text) {
  if (auto path = base::parseTomlKeyPath(text)) return std::move(*path);
  return {std::string("\0raw ", 5) + std::string(text)};
}

std::string formatKeyPath(const KeyPath& path) {
  std::string out;
  for (const std::string& seg : path) {
    if (!out.empty()) out += '.';
    bool bare = !seg.empty();
    for (char c : seg) bare = bare && base::isTomlBareKeyChar(c);
    out += bare ? seg : yamlScalar(seg);
  }
  return out;
}

struct Header {
  std::string name;  // the trimmed line without its outer brackets
  bool arrayOfTables = false;
};

// A header line as the line editor sees it: the trimmed line starts with
// "[" and ends with "]".
std::optional<Header> headerOf(std::string_view trimmed) {
  if (!trimmed.starts_with('[') || !trimmed.ends_with(']')) return std::nullopt;
  Header h;
  h.arrayOfTables = trimmed.starts_with("[[") && trimmed.ends_with("]]");
  std::size_t b = 0, e = trimmed.size();
  while (b < e && trimmed[b] == '[') ++b;
  while (e > b && trimmed[e - 1] == ']') --e;
  h.name = std::string(trimmed.substr(b, e - b));
  return h;
}

// The key of a `key = value` line: the trimmed text before the first "=",
// when that "=" is not the first character.
std::optional<std::string_view> assignedKey(std::string_view trimmed) {
  const std::size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos || eq == 0) return std::nullopt;
  return base::trimSpace(trimmed.substr(0, eq));
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  std::size_t total = 0;
  for (const std::string& l : lines) total += l.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

void trimTrailingNewlines(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

std::string keyLine(std::string_view key, const TomlValue& value) {
  return std::string(key) + " = " + tomlScalar(value);
}

// ---- Checking a merge with a real TOML parser ----------------------------

// Parses `text`; on failure sets `*errorLine` (when given) to the 1-based
// line the parser stopped at, 0 when it did not say.
std::optional<toml::table> parseToml(std::string_view text, std::size_t* errorLine) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    if (errorLine != nullptr) *errorLine = e.source().begin.line;
  } catch (const std::exception&) {
    if (errorLine != nullptr) *errorLine = 0;
  }
  return std::nullopt;
}

// The value node that `encoded` (a TOML value text) stands for, inside a
// one-key table.
std::optional<toml::table> parseValue(std::string_view encoded) {
  return parseToml("v = " + std::string(encoded) + "\n", nullptr);
}

// Sets `key` of `table` to the value `encoded` stands for. False when the
// text is no TOML value.
bool assignEncoded(toml::table& table, const std::string& key, std::string_view encoded) {
  auto holder = parseValue(encoded);
  if (!holder) return false;
  toml::node* node = holder->get("v");
  if (node == nullptr) return false;
  node->visit([&](auto&& v) { table.insert_or_assign(key, std::move(v)); });
  return true;
}

// The first key path below `path` at which `a` and `b` differ, or nullopt.
// NaN equals NaN here: the merge leaves such values as they were.
std::optional<KeyPath> firstDifference(const toml::node& a, const toml::node& b, KeyPath& path) {
  if (a.type() != b.type()) return path;
  switch (a.type()) {
    case toml::node_type::table: {
      const toml::table& ta = *a.as_table();
      const toml::table& tb = *b.as_table();
      for (const auto& [k, va] : ta) {
        path.emplace_back(k.str());
        const toml::node* vb = tb.get(k.str());
        if (vb == nullptr) return path;
        if (auto d = firstDifference(va, *vb, path)) return d;
        path.pop_back();
      }
      for (const auto& [k, vb] : tb) {
        if (ta.get(k.str()) == nullptr) {
          path.emplace_back(k.str());
          return path;
        }
      }
      return std::nullopt;
    }
    case toml::node_type::array: {
      const toml::array& xa = *a.as_array();
      const toml::array& xb = *b.as_array();
      if (xa.size() != xb.size()) return path;
      for (std::size_t i = 0; i < xa.size(); ++i) {
        if (auto d = firstDifference(xa[i], xb[i], path)) return d;
      }
      return std::nullopt;
    }
    case toml::node_type::floating_point: {
      const double x = a.as_floating_point()->get(), y = b.as_floating_point()->get();
      if ((std::isnan(x) && std::isnan(y)) || x == y) return std::nullopt;
      return path;
    }
    case toml::node_type::string:
      if (a.as_string()->get() == b.as_string()->get()) return std::nullopt;
      return path;
    case toml::node_type::integer:
      if (a.as_integer()->get() == b.as_integer()->get()) return std::nullopt;
      return path;
    case toml::node_type::boolean:
      if (a.as_boolean()->get() == b.as_boolean()->get()) return std::nullopt;
      return path;
    case toml::node_type::date:
      if (a.as_date()->get() == b.as_date()->get()) return std::nullopt;
      return path;
    case toml::node_type::time:
      if (a.as_time()->get() == b.as_time()->get()) return std::nullopt;
      return path;
    case toml::node_type::date_time:
      if (a.as_date_time()->get() == b.as_date_time()->get()) return std::nullopt;
      return path;
    default:
      return path;
  }
}

// The header of the section that holds line `line` (1-based) of `text`.
std::string sectionAt(std::string_view text, std::size_t line) {
  std::string section = "top level";
  std::size_t n = 0;
  for (std::string_view l : base::splitNewline(text)) {
    if (++n > line) break;
    if (auto h = headerOf(base::trimSpace(l))) section = "[" + h->name + "]";
  }
  return section;
}

// What `edit` should make of the parsed `before`, or the requested table
// that cannot be made (an element of its name is a value, not a table).
Result<toml::table> intendedResult(toml::table before, const CodexConfigEdit& edit) {
  for (const auto& [name, keys] : edit.tables) {
    toml::table* t = &before;
    for (const std::string& seg : keyOf(name)) {
      toml::node* n = t->get(seg);
      if (n == nullptr) {
        t->insert_or_assign(seg, toml::table{});
        n = t->get(seg);
      }
      t = n->as_table();
      if (t == nullptr) return fail("[" + name + "] is not a table there");
    }
    for (const auto& [key, value] : keys) {
      if (!assignEncoded(*t, key, tomlScalar(value))) {
        return fail("[" + name + "] key " + key + " has no TOML value");
      }
    }
  }
  for (const auto& [key, value] : edit.scalars) {
    if (!assignEncoded(before, key, yamlScalar(value)))
      return fail("key " + key + " has no TOML value");
  }
  return before;
}

// Checks the merged text against the file it came from. A file that was no
// TOML before cannot be judged and passes.
Status checkMerge(const std::string& path, std::string_view before, std::string_view after,
                  const CodexConfigEdit& edit) {
  auto old = parseToml(before, nullptr);
  if (!old) return {};
  const std::string prefix = "config.toml " + path + ": the merge would ";
  const std::string suffix = "; file left unchanged";
  std::size_t errorLine = 0;
  auto merged = parseToml(after, &errorLine);
  if (!merged) {
    // The parser's own description is left out: it can misquote the key.
    return fail(prefix + "break the file at line " + std::to_string(errorLine) + " in " +
                sectionAt(after, errorLine) + suffix);
  }
  auto intended = intendedResult(std::move(*old), edit);
  if (!intended) return fail(prefix + "clash with the file: " + intended.error().message + suffix);
  KeyPath at;
  if (auto diff = firstDifference(*intended, *merged, at)) {
    const std::string where = diff->empty() ? std::string("the top level") : formatKeyPath(*diff);
    return fail(prefix + "not leave " + where + " as intended" + suffix);
  }
  return {};
}

// ---- MCP helpers ---------------------------------------------------------

std::string serverSlug(const schema::MCPServer& s) {
  return safeSlug(s.Name.empty() ? s.ID : s.Name);
}

struct KnownEquivalent {
  std::string_view slug;
  std::string_view target;
  std::string_view note;
};

constexpr KnownEquivalent kKnownEquivalents[] = {
    {"github", "github@openai-curated",
     "Codex GitHub plugin may cover repository, PR, issue, and Actions workflows; keep MCP when "
     "exact tool parity is required."},
};

}  // namespace

// ---- Value encoding ----

std::string tomlScalar(const TomlValue& value) {
  return value.encoded ? value.text : yamlScalar(value.text);
}

std::string tomlArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += yamlScalar(items[i]);
  }
  return out + "]";
}

std::string tomlInlineStringMap(const std::map<std::string, std::string>& map) {
  std::string out = "{ ";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += yamlScalar(k) + " = " + yamlScalar(v);
  }
  return out + " }";
}

// ---- The line editor ----

std::string appendTomlTablesIfMissing(std::string_view current, const TomlTables& tables) {
  struct Requested {
    const std::string* name;
    const std::map<std::string, TomlValue>* keys;
    std::map<KeyPath, const std::string*> keyByPath;
    std::set<std::string> written;
    bool present = false;
  };
  std::vector<Requested> requested;
  requested.reserve(tables.size());
  std::map<KeyPath, std::size_t> byPath;
  for (const auto& [name, keys] : tables) {
    Requested r{&name, &keys, {}, {}, false};
    for (const auto& [key, value] : keys) r.keyByPath.emplace(keyOf(key), &key);
    byPath.emplace(keyOf(name), requested.size());
    requested.push_back(std::move(r));
  }

  std::vector<std::string> out;
  Requested* table = nullptr;  // the current section when it is requested
  std::size_t sectionStart = 0;

  // Adds the keys not yet written of the current requested table at the end
  // of its section, ahead of the blank and comment lines that close it.
  auto complete = [&] {
    if (table == nullptr) return;
    std::size_t at = out.size();
    while (at > sectionStart + 1) {
      const std::string_view t = base::trimSpace(out[at - 1]);
      if (!t.empty() && !t.starts_with('#')) break;
      --at;
    }
    std::vector<std::string> added;
    for (const auto& [key, value] : *table->keys) {
      if (table->written.insert(key).second) added.push_back(keyLine(key, value));
    }
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    table = nullptr;
  };

  for (std::string_view line : base::splitNewline(current)) {
    const std::string_view t = base::trimSpace(line);
    if (auto header = headerOf(t)) {
      complete();
      if (!header->arrayOfTables) {
        if (auto it = byPath.find(keyOf(header->name)); it != byPath.end()) {
          table = &requested[it->second];
          table->present = true;
        }
      }
      out.emplace_back(line);
      sectionStart = out.size() - 1;
      continue;
    }
    if (table != nullptr) {
      if (auto key = assignedKey(t)) {
        if (auto it = table->keyByPath.find(keyOf(*key)); it != table->keyByPath.end()) {
          const std::string& name = *it->second;
          out.push_back(keyLine(name, table->keys->at(name)));
          table->written.insert(name);
          continue;
        }
      }
    }
    out.emplace_back(line);
  }
  complete();

  std::string text = joinLines(out);
  trimTrailingNewlines(text);
  for (const Requested& r : requested) {
    if (r.present) continue;
    if (!text.empty()) text += "\n\n";
    text += "[" + *r.name + "]\n";
    for (const auto& [key, value] : *r.keys) text += keyLine(key, value) + "\n";
  }
  trimTrailingNewlines(text);
  return text + "\n";
}

std::string mergeTomlTopLevelScalars(std::string_view current, const TomlScalars& scalars) {
  std::map<KeyPath, const std::string*> byPath;
  for (const auto& [key, value] : scalars) byPath.emplace(keyOf(key), &key);
  std::set<std::string> done;

  std::vector<std::string> lines;
  bool topLevel = true;
  for (std::string_view line : base::splitNewline(current)) {
    const std::string_view t = base::trimSpace(line);
    if (topLevel && headerOf(t)) topLevel = false;
    if (topLevel && !t.empty() && !t.starts_with('#')) {
      if (auto key = assignedKey(t)) {
        if (auto it = byPath.find(keyOf(*key)); it != byPath.end()) {
          const std::string& name = *it->second;
          lines.push_back(name + " = " + yamlScalar(scalars.at(name)));
          done.insert(name);
          continue;
        }
      }
    }
    lines.emplace_back(line);
  }

  std::vector<std::string> out;
  for (const auto& [key, value] : scalars) {
    if (!done.contains(key)) out.push_back(key + " = " + yamlScalar(value));
  }
  std::size_t first = 0;
  if (out.empty()) {
    while (first < lines.size() && lines[first].empty()) ++first;
  }
  out.insert(out.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
             std::make_move_iterator(lines.end()));
  std::string text = joinLines(out);
  trimTrailingNewlines(text);
  return text + "\n";
}

Status mergeCodexConfig(TargetRoot& target, const CodexConfigEdit& edit) {
  const WriteOptions& options = target.options();
  if (options.DryRun || options.SkipPlatformConfig) return {};
  if (edit.tables.empty() && edit.scalars.empty()) return {};

  const std::string path = target.pathOf(kCodexConfigToml);
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(path));
  std::string current;
  if (info.exists) {
    if (info.type == base::FileType::Symlink) {
      return fail("refusing to write through symbolic link " + path);
    }
    if (info.type != base::FileType::Regular) {
      return fail("config.toml " + path + " is not a regular file");
    }
    TRY_ASSIGN(auto content, base::readRegularFile(path));
    if (!content) return fail("config.toml " + path + " is not a regular file");
    current = std::move(content->data);
  }

  std::string merged = current;
  if (!edit.tables.empty()) merged = appendTomlTablesIfMissing(merged, edit.tables);
  if (!edit.scalars.empty()) merged = mergeTomlTopLevelScalars(merged, edit.scalars);
  if (info.exists && merged == current) return {};
  TRY(checkMerge(path, current, merged, edit));
  // A temporary file renamed over the old one: a failure at any point leaves
  // the user's file whole.
  return replaceFile(target, kCodexConfigToml, merged, kFileMode);
}

// ---- MCP servers ----

TomlTables codexMCPTables(const schema::List<schema::MCPServer>& servers) {
  TomlTables tables;
  for (const schema::MCPServer& s : servers) {
    std::map<std::string, TomlValue> keys;
    keys["enabled"] = TomlValue::raw("true");
    if (!s.Command.empty()) keys["command"] = TomlValue::plain(s.Command);
    if (!s.Args.empty()) keys["args"] = TomlValue::raw(tomlArray(s.Args));
    if (!s.URL.empty()) keys["url"] = TomlValue::plain(s.URL);
    if (!s.Env.empty()) keys["env"] = TomlValue::raw(tomlInlineStringMap(s.Env));
    tables[std::string(kCodexMcpServersTable) + ".\"" + serverSlug(s) + "\""] = std::move(keys);
  }
  return tables;
}

std::string codexMCPJson(const schema::List<schema::MCPServer>& servers) {
  nlohmann::json block = nlohmann::json::object();
  for (const schema::MCPServer& s : servers) {
    nlohmann::json entry = nlohmann::json::object();
    if (!s.Command.empty()) entry["command"] = s.Command;
    if (!s.Args.empty()) entry["args"] = s.Args;
    if (!s.Env.empty()) entry["env"] = s.Env;
    if (!s.URL.empty()) entry["url"] = s.URL;
    block[s.Name] = std::move(entry);
  }
  nlohmann::json doc = nlohmann::json::object();
  doc[std::string(kCodexMcpJsonServersKey)] = std::move(block);
  // Only texts go in, so the encoding cannot meet a non-finite number.
  auto text = base::encodeJson(doc, true);
  return text ? std::move(*text) : std::string();
}

Status writeCodexMCPSidecar(TargetRoot& target, const schema::List<schema::MCPServer>& servers) {
  TRY(writeFileWithPolicy(target, kCodexMcpJson, codexMCPJson(servers), kFileMode));
  return {};
}

Status applyCodexMCPConfig(TargetRoot& target, const schema::List<schema::MCPServer>& servers) {
  if (servers.empty()) return {};
  return mergeCodexConfig(target, CodexConfigEdit{codexMCPTables(servers), {}});
}

std::set<std::string> discoverLocalCodexPluginNames(const std::string& root) {
  std::set<std::string> names;
  const std::string manifestDir = base::dirName(kCodexPluginManifestRel);
  const std::string manifestName = base::baseName(kCodexPluginManifestRel);
  base::TreeVisitor visitor;
  visitor.visit = [&](const base::TreeEntry& e, const Error* walkError) -> Result<base::TreeStep> {
    if (walkError != nullptr) return base::TreeStep::Continue;
    if (e.type == base::FileType::Directory) {
      const std::string name = base::baseName(e.rel);
      if (e.rel != "." && (name == ".git" || name == "node_modules")) {
        return base::TreeStep::SkipDir;
      }
      return base::TreeStep::Continue;
    }
    if (e.type != base::FileType::Regular || base::baseName(e.rel) != manifestName ||
        base::baseName(base::dirName(e.rel)) != manifestDir) {
      return base::TreeStep::Continue;
    }
    auto content = base::readRegularFile(e.path);
    if (!content || !*content) return base::TreeStep::Continue;
    auto json = base::parseJson((*content)->data);
    if (!json || !json->is_object()) return base::TreeStep::Continue;
    const auto it = json->find("name");
    if (it != json->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      names.insert(safeSlug(it->get_ref<const std::string&>()));
    }
    return base::TreeStep::Continue;
  };
  for (std::string_view dir : {kCodexMarketplacePluginsDir, std::string_view("plugins/cache"),
                               std::string_view(".tmp/bundled-marketplaces")}) {
    // The visitor never fails, so neither does the walk.
    (void)base::walkFileTree(base::joinPath(root, dir), visitor);
  }
  return names;
}

std::string codexMCPEquivalenceNote(const std::string& root,
                                    const schema::List<schema::MCPServer>& servers,
                                    bool skipPlatformConfig) {
  const std::set<std::string> local = discoverLocalCodexPluginNames(root);
  std::string out = "# MCP equivalence report\n\n";
  out += skipPlatformConfig
             ? "Ostrivel did not write MCP servers into `config.toml` because platform config is "
               "target-local in cross-tool central sync. Use this report to decide which MCP "
               "servers should be configured manually in Codex.\n\n"
             : "Ostrivel wrote these MCP servers directly to `config.toml` under "
               "`[mcp_servers.<id>]` and kept `codex-mcp.json` as an audit sidecar.\n\n";
  out += "## Servers\n\n";
  for (const schema::MCPServer& s : servers) {
    const std::string slug = serverSlug(s);
    if (local.contains(slug)) {
      out += "- `" + s.Name + "`: local Codex plugin `" + slug +
             "` is also available. Compare tool coverage before configuring the MCP server.\n";
      continue;
    }
    const KnownEquivalent* known = nullptr;
    for (const KnownEquivalent& k : kKnownEquivalents) {
      if (k.slug == slug) known = &k;
    }
    if (known != nullptr) {
      out += "- `" + s.Name + "`: possible Codex/plugin equivalent `" + std::string(known->target) +
             "`. " + std::string(known->note) + "\n";
    } else {
      out += "- `" + s.Name + "`: no built-in Codex/plugin equivalent known to Ostrivel.\n";
    }
  }
  out +=
      "\nUnresolved entries should stay as MCP servers unless a target agent or human confirms a "
      "stronger native/plugin replacement.\n";
  return out;
}

Status writeCodexMCPEquivalenceNote(TargetRoot& target,
                                    const schema::List<schema::MCPServer>& servers) {
  const std::string text =
      codexMCPEquivalenceNote(target.root(), servers, target.options().SkipPlatformConfig);
  TRY(writeFileWithPolicy(target, kCodexMcpEquivalenceNote, text, kFileMode));
  return {};
}

// ---- Settings ----

TomlScalars codexConfigScalars(const schema::Settings& settings) {
  TomlScalars scalars;
  if (settings.Raw.is_object()) {
    const auto it = settings.Raw.find("effortLevel");
    if (it != settings.Raw.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      scalars[std::string(kCodexReasoningEffortKey)] = it->get<std::string>();
    }
  }
  return scalars;
}

Status applyCodexConfigSettings(TargetRoot& target, const schema::Bundle& bundle) {
  const WriteOptions& options = target.options();
  if (options.DryRun || options.SkipPlatformConfig) return {};
  const auto hasKeys = [](const schema::JsonValue& v) { return v.is_object() && !v.empty(); };
  if (!hasKeys(bundle.Settings.Raw) && !hasKeys(bundle.Settings.Permissions)) return {};
  TomlScalars scalars = codexConfigScalars(bundle.Settings);
  if (scalars.empty()) return {};
  return mergeCodexConfig(target, CodexConfigEdit{{}, std::move(scalars)});
}

}  // namespace ostrivel::writer
