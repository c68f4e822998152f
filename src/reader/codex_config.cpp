#include "reader/codex_config.hpp"

#include <algorithm>
#include <cassert>
#include <set>
#include <sstream>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "base/toml_doc.hpp"
#include "base/toml_text.hpp"
#include "layout/claude_code.hpp"
#include "layout/codex.hpp"
#include "layout/mcp_types.hpp"
#include "reader/files.hpp"
#include "reader/mcp_block.hpp"

namespace ostrivel::reader {

namespace {

using base::trimSpace;

// The content of the file `path` names, following links: the user's own
// config.toml is often a link into a dotfiles checkout. nullopt when nothing
// is there (a dangling link included). Anything but a regular file is an
// error, so a FIFO or a file of the kernel's put in its place is never read.
Result<std::optional<std::string>> readConfigFile(const std::string& path) {
  TRY_ASSIGN(const base::FileInfo info, base::statPath(path));
  if (!info.exists) return std::optional<std::string>();
  if (info.type != base::FileType::Regular) {
    return fail("read " + path + ": not a regular file");
  }
  TRY_ASSIGN(std::string text, readHarnessFile(path));
  return std::optional<std::string>(std::move(text));
}

// Where the quoted strings of a TOML value are, for the splitters below: a
// basic string runs to the next double quote that no backslash escapes, a
// literal string to the next single quote.
class QuoteScanner {
 public:
  // Feeds `c`; true when `c` lies outside every string (a quote that opens or
  // closes a string counts as inside).
  bool outside(char c) {
    if (quote_ == 0) {
      if (c == '"' || c == '\'') {
        quote_ = c;
        return false;
      }
      return true;
    }
    if (escaped_) {
      escaped_ = false;
    } else if (quote_ == '"' && c == '\\') {
      escaped_ = true;
    } else if (c == quote_) {
      quote_ = 0;
    }
    return false;
  }

 private:
  char quote_ = 0;
  bool escaped_ = false;
};

// `text` split at every `sep` outside quoted strings.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  QuoteScanner scan;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (scan.outside(text[i]) && text[i] == sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// The position of the first `c` outside quoted strings, or npos.
std::size_t findOutsideQuotes(std::string_view text, char c) {
  QuoteScanner scan;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (scan.outside(text[i]) && text[i] == c) return i;
  }
  return std::string_view::npos;
}

// `line` without a trailing "# comment" (a "#" inside a string is kept).
std::string_view stripComment(std::string_view line) {
  const std::size_t hash = findOutsideQuotes(line, '#');
  return hash == std::string_view::npos ? line : line.substr(0, hash);
}

// How deep `text` leaves the brackets of an array open, counting from `depth`
// (brackets inside strings do not count).
int bracketDepth(std::string_view text, int depth) {
  QuoteScanner scan;
  for (const char c : text) {
    if (!scan.outside(c)) continue;
    if (c == '[') ++depth;
    if (c == ']') --depth;
  }
  return depth;
}

// What a table header makes current.
struct HeaderTarget {
  std::optional<std::string> server;  // the server's name, when any
  bool env = false;                   // the header is the server's env sub-table
};

HeaderTarget classifyHeader(std::string_view line) {
  const std::string_view inner = base::trimChars(base::trimChars(line, "["), "]");
  const std::optional<std::vector<std::string>> path = base::parseTomlKeyPath(inner);
  if (!path || path->size() < 2 || path->size() > 3 ||
      (*path)[0] != layout::kCodexMcpServersTable) {
    // Other tables, and deeper sub-tables of a server such as
    // `mcp_servers.x.tools.search`, hold nothing read here.
    return {};
  }
  if (path->size() == 3) {
    if ((*path)[2] != "env") return {};
    return {(*path)[1], true};
  }
  return {(*path)[1], false};
}

void setServerKey(schema::MCPServer& s, std::string_view key, std::string_view value) {
  if (key == "command") {
    s.Command = parseTomlString(value);
  } else if (key == "url") {
    s.URL = parseTomlString(value);
  } else if (key == "args") {
    s.Args = parseTomlStringArray(value);
  } else if (key == "env") {
    std::optional<std::map<std::string, std::string>> env = parseTomlInlineStringMap(value);
    s.Env = env ? std::move(*env) : std::map<std::string, std::string>();
  }
}

// The servers of a file that is no TOML, read with the line rule: each
// value on the line of its key (an "args" array may run over several
// lines), a header `[mcp_servers.<name>]` starting a server and
// `[mcp_servers.<name>.env]` its environment.
std::vector<schema::MCPServer> serversByTomlLines(std::string_view text) {
  // Tables in file order. An env sub-table adds to the table of its server,
  // even when other tables stand between them.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<schema::MCPServer> tables;
  std::size_t current = kNone;
  bool inEnv = false;
  auto tableFor = [&](const std::string& name) -> std::size_t {
    for (std::size_t i = tables.size(); i-- > 0;) {
      if (tables[i].Name == name) return i;
    }
    tables.emplace_back().Name = name;
    return tables.size() - 1;
  };

  // A value whose array runs over several lines is gathered here until its
  // brackets close.
  std::string pendingKey;
  std::string pendingValue;
  int pendingDepth = 0;

  for (const std::string_view raw : base::Lines(text)) {
    const std::string_view line = trimSpace(stripComment(raw));
    const bool header = !line.empty() && line.front() == '[' && line.back() == ']';
    if (pendingDepth > 0 && !header) {
      // Only a key line of a current table opens an array, and only a header
      // changes the current table.
      assert(current != kNone);
      pendingValue += ' ';
      pendingValue += line;
      pendingDepth = bracketDepth(line, pendingDepth);
      if (pendingDepth <= 0) setServerKey(tables[current], pendingKey, pendingValue);
      continue;
    }
    // An array still open at a table header was never closed: dropped.
    pendingDepth = 0;
    if (line.empty()) continue;
    if (header) {
      const HeaderTarget target = classifyHeader(line);
      current = kNone;
      inEnv = false;
      if (!target.server) continue;
      if (target.env) {
        current = tableFor(*target.server);
        inEnv = true;
      } else {
        tables.emplace_back().Name = *target.server;
        current = tables.size() - 1;
      }
      continue;
    }
    if (current == kNone) continue;
    const std::size_t eq = findOutsideQuotes(line, '=');
    if (eq == std::string_view::npos) continue;
    const std::string key = parseTomlString(line.substr(0, eq));
    const std::string_view value = trimSpace(line.substr(eq + 1));
    if (inEnv) {
      tables[current].Env[key] = parseTomlString(value);
      continue;
    }
    if (value.starts_with('[')) {
      if (const int depth = bracketDepth(value, 0); depth > 0) {
        pendingKey = key;
        pendingValue = std::string(value);
        pendingDepth = depth;
        continue;
      }
    }
    setServerKey(tables[current], key, value);
  }

  return tables;
}

// The text of a scalar value: a string as it is, a number, boolean or date
// as TOML writes it. nullopt for an array or a table.
std::optional<std::string> tomlScalarText(const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  if (node.is_array() || node.is_table()) return std::nullopt;
  std::ostringstream out;
  node.visit([&](const auto& v) { out << v; });
  return out.str();
}

// The string values of the table `key` of `table`.
std::map<std::string, std::string> stringTable(const toml::table& table, std::string_view key) {
  std::map<std::string, std::string> out;
  if (const toml::table* t = table.get_as<toml::table>(key)) {
    for (const auto& [k, v] : *t) {
      if (auto text = tomlScalarText(v)) out[std::string(k.str())] = std::move(*text);
    }
  }
  return out;
}

// The HTTP headers of a server's table as the bundle keeps them: literal
// values as they are, a header from an environment variable as "${VAR}",
// the bearer variable as "Authorization: Bearer ${VAR}".
std::map<std::string, std::string> headersOfTable(const toml::table& table) {
  std::map<std::string, std::string> out = stringTable(table, layout::kCodexHttpHeadersKey);
  for (auto& [name, var] : stringTable(table, layout::kCodexEnvHttpHeadersKey)) {
    out[name] = "${" + var + "}";
  }
  if (const auto* bearer = table.get_as<std::string>(layout::kCodexBearerTokenEnvVarKey);
      bearer != nullptr && !bearer->get().empty()) {
    out[std::string(layout::kAuthorizationHeader)] =
        std::string(layout::kBearerPrefix) + "${" + bearer->get() + "}";
  }
  return out;
}

// The servers of the parsed file: every table under the top-level
// "mcp_servers", in the order their names first appear in the file, however
// they are spelled (headers, dotted keys, inline tables; the environment as
// a sub-table, dotted keys or an inline table). The HTTP headers of each go
// to `headers`, by the server's name.
std::vector<schema::MCPServer> serversOfTomlTree(
    const toml::table& doc, std::map<std::string, std::map<std::string, std::string>>& headers) {
  std::vector<schema::MCPServer> out;
  const toml::table* servers = doc.get_as<toml::table>(layout::kCodexMcpServersTable);
  if (servers == nullptr) return out;
  std::vector<std::pair<const toml::key*, const toml::table*>> found;
  for (const auto& [key, node] : *servers) {
    if (const toml::table* t = node.as_table()) found.emplace_back(&key, t);
  }
  const auto at = [](const toml::key* k) {
    return std::pair(k->source().begin.line, k->source().begin.column);
  };
  std::stable_sort(found.begin(), found.end(),
                   [&](const auto& x, const auto& y) { return at(x.first) < at(y.first); });
  out.reserve(found.size());
  for (const auto& [key, table] : found) {
    schema::MCPServer& s = out.emplace_back();
    s.Name = std::string(key->str());
    if (const toml::node* n = table->get("command")) s.Command = tomlScalarText(*n).value_or("");
    if (const toml::node* n = table->get("url")) s.URL = tomlScalarText(*n).value_or("");
    if (const toml::array* args = table->get_as<toml::array>("args")) {
      for (const toml::node& item : *args) {
        if (auto text = tomlScalarText(item)) s.Args.push_back(std::move(*text));
      }
    }
    if (const toml::table* env = table->get_as<toml::table>("env")) {
      for (const auto& [k, v] : *env) {
        if (auto text = tomlScalarText(v)) s.Env[std::string(k.str())] = std::move(*text);
      }
    }
    if (auto h = headersOfTable(*table); !h.empty()) headers[s.Name] = std::move(h);
  }
  return out;
}

// Codex speaks streamable HTTP to every server it is given a URL for.
void setAssumedType(schema::MCPServer& s) {
  if (s.Type.empty() && !s.URL.empty() && s.Command.empty()) {
    s.Type = std::string(layout::kMcpHttpType);
  }
}

// Keeps `headers` for the server `name` of the bundle where its writers look
// for what the server record does not model: the server's entry under
// "mcpServers" in the raw settings.
void keepHeaders(schema::Bundle& bundle, const std::string& name,
                 const std::map<std::string, std::string>& headers) {
  schema::JsonValue& raw = bundle.Settings.Raw;
  if (!raw.is_object()) raw = schema::JsonValue::object();
  raw[std::string(layout::kClaudeMcpServersKey)][name][std::string(layout::kClaudeMcpHeadersKey)] =
      headers;
}

// The settings of `table` (below the dotted key `prefix`) that are read
// from nowhere: every value that is no table, counted, with the key of the
// one that comes first in the file; the tables read elsewhere (`ownTable`)
// are left out.
struct UnreadSettings {
  std::size_t count = 0;
  std::string first;
  std::pair<toml::source_index, toml::source_index> firstAt;
};

// Whether `key` below `prefix` is read elsewhere: the servers, and the
// program's own marketplace and the enablement of its plugins, which come
// back from the marketplace directory.
bool ownTable(std::string_view prefix, std::string_view key) {
  if (prefix.empty()) return key == layout::kCodexMcpServersTable;
  if (prefix == layout::kCodexMarketplacesTable) return key == layout::kCodexMarketplaceName;
  return prefix == layout::kCodexPluginsTable &&
         key.size() > layout::kCodexMarketplaceName.size() &&
         key.ends_with(layout::kCodexMarketplaceName) &&
         key[key.size() - layout::kCodexMarketplaceName.size() - 1] == '@';
}

void countUnreadSettings(const toml::table& table, const std::string& prefix, UnreadSettings& out) {
  for (const auto& [key, node] : table) {
    if (ownTable(prefix, key.str())) continue;
    std::string path =
        prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    if (const toml::table* t = node.as_table()) {
      countUnreadSettings(*t, path, out);
      continue;
    }
    const auto at = std::pair(key.source().begin.line, key.source().begin.column);
    if (out.count++ == 0 || at < out.firstAt) {
      out.first = std::move(path);
      out.firstAt = at;
    }
  }
}

}  // namespace

Status readCodexMcpSidecar(const std::string& absRoot, schema::Bundle& bundle) {
  const std::string path = base::joinPath(absRoot, layout::kCodexMcpJson);
  auto text = readConfigFile(path);
  if (!text || !*text) return {};
  auto doc = base::parseJson(**text);
  if (!doc || !doc->is_object()) return {};
  const std::size_t before = bundle.MCPServers.size();
  appendMCPServers(*doc, layout::kCodexMcpJsonServersKey, false, bundle.MCPServers);
  appendMCPServers(*doc, "mcpServers", false, bundle.MCPServers);
  for (std::size_t i = before; i < bundle.MCPServers.size(); ++i) {
    setAssumedType(bundle.MCPServers[i]);
  }
  return {};
}

Status readCodexMCPConfig(const std::string& absRoot, schema::Bundle& bundle) {
  const std::string path = base::joinPath(absRoot, layout::kCodexConfigToml);
  TRY_ASSIGN(const std::optional<std::string> text, readConfigFile(path));
  if (!text) return {};

  std::vector<schema::MCPServer> tables;
  std::map<std::string, std::map<std::string, std::string>> headers;
  std::optional<Error> notToml;
  if (auto doc = base::parseTomlDocument(*text)) {
    tables = serversOfTomlTree(*doc, headers);
    UnreadSettings unread;
    countUnreadSettings(*doc, {}, unread);
    if (unread.count > 0) {
      bundle.Warnings.push_back(std::string(layout::kCodexConfigToml) + ": " +
                                std::to_string(unread.count) +
                                (unread.count == 1 ? " setting" : " settings") + " not read (" +
                                unread.first + (unread.count == 1 ? "" : ", \u2026") +
                                "): only its MCP servers are carried, so no target gets them");
    }
  } else {
    // Codex itself would not start with this file; what the line rule finds
    // is kept, and the warning says where the file stops being TOML.
    tables = serversByTomlLines(*text);
    notToml = Error(path + " does not parse as TOML (" + doc.error().where() +
                    "); its servers were read line by line");
  }

  // The server each slug names: the sidecar's, else the first table's. The
  // first table of a server the sidecar lists gives it its headers, which
  // the sidecar does not hold.
  std::map<std::string, std::string> known;
  std::set<std::string> sidecarOnly;
  for (const schema::MCPServer& s : bundle.MCPServers) {
    const std::string slug = base::safeSlug(s.Name);
    known.emplace(slug, s.Name);
    sidecarOnly.insert(slug);
  }
  for (schema::MCPServer& s : tables) {
    if (s.Name.empty()) continue;
    const std::string slug = base::safeSlug(s.Name);
    const auto [at, added] = known.emplace(slug, s.Name);
    if (added || sidecarOnly.erase(slug) > 0) {
      if (const auto h = headers.find(s.Name); h != headers.end()) {
        keepHeaders(bundle, at->second, h->second);
      }
    }
    if (!added) continue;
    s.ID = "mcp-" + slug;
    setAssumedType(s);
    bundle.MCPServers.push_back(std::move(s));
  }
  if (notToml) return fail(std::move(*notToml));
  return {};
}

std::string parseTomlString(std::string_view text) {
  const std::string_view v = trimSpace(text);
  if (v.size() < 2) return std::string(v);
  const char open = v.front();
  if ((open == '"' || open == '\'') && v.back() == open) {
    const std::string_view body = v.substr(1, v.size() - 2);
    if (open == '\'') {
      // A literal string holds no escapes and no single quote.
      if (body.find('\'') == std::string_view::npos) return std::string(body);
    } else if (std::optional<std::string> decoded = base::decodeTomlBasicString(body)) {
      return std::move(*decoded);
    }
    return std::string(base::trimChars(v, "\"'"));
  }
  return std::string(v);
}

std::vector<std::string> parseTomlStringArray(std::string_view text) {
  std::string_view v = trimSpace(text);
  if (v.starts_with('[')) v.remove_prefix(1);
  if (v.ends_with(']')) v.remove_suffix(1);
  v = trimSpace(v);
  std::vector<std::string> out;
  if (v.empty()) return out;
  for (const std::string_view item : splitOutsideQuotes(v, ',')) {
    const std::string_view t = trimSpace(item);
    if (!t.empty()) out.push_back(parseTomlString(t));
  }
  return out;
}

std::optional<std::map<std::string, std::string>> parseTomlInlineStringMap(std::string_view text) {
  std::string_view v = trimSpace(text);
  if (v.starts_with('{')) v.remove_prefix(1);
  if (v.ends_with('}')) v.remove_suffix(1);
  v = trimSpace(v);
  if (v.empty()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const std::string_view pair : splitOutsideQuotes(v, ',')) {
    const std::size_t eq = findOutsideQuotes(pair, '=');
    if (eq == std::string_view::npos) continue;
    out[parseTomlString(pair.substr(0, eq))] = parseTomlString(pair.substr(eq + 1));
  }
  return out;
}

}  // namespace ostrivel::reader
