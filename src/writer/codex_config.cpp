#include "writer/codex_config.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/toml_doc.hpp"
#include "base/toml_text.hpp"
#include "base/treewalk.hpp"
#include "layout/codex.hpp"
#include "writer/mcp_json.hpp"
#include "writer/text.hpp"
#include "writer/user_file.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names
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

// ---- The document as the line editor sees it ------------------------------

// A TOML text cut into lines and statements. A byte-order mark stays in
// front of whatever the editor makes of the rest; the lines the editor writes
// take the file's line end ("\r\n" when its first line ends so). Views into
// the text, which must outlive it.
struct Document {
  std::string_view bom;
  std::vector<std::string_view> raw;    // the lines as they stand, a final "\r" included
  std::vector<std::string_view> lines;  // without a final "\r"
  std::vector<base::TomlStatement> statements;
  std::string_view cr;  // "\r" in a file with CRLF line ends, else ""
};

Document readDocument(std::string_view text) {
  Document d;
  if (text.starts_with(base::kByteOrderMark)) {
    d.bom = text.substr(0, base::kByteOrderMark.size());
    text.remove_prefix(base::kByteOrderMark.size());
  }
  d.raw = base::splitNewline(text);
  d.lines.reserve(d.raw.size());
  for (std::string_view l : d.raw)
    d.lines.push_back(l.ends_with('\r') ? l.substr(0, l.size() - 1) : l);
  if (d.raw.size() > 1 && d.raw.front().ends_with('\r')) d.cr = "\r";
  d.statements = base::scanTomlStatements(d.lines);
  return d;
}

bool isHeader(const base::TomlStatement& st) {
  return st.kind == base::TomlStatement::Kind::kTable ||
         st.kind == base::TomlStatement::Kind::kArrayTable;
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

// The editor's result from `text`: trailing line ends removed, exactly one
// put back, the byte-order mark in front.
std::string finishText(std::string text, const Document& d) {
  while (!text.empty() && (text.back() == '\n' || (!d.cr.empty() && text.back() == '\r'))) {
    text.pop_back();
  }
  std::string out;
  out.reserve(d.bom.size() + text.size() + 2);
  out += d.bom;
  out += text;
  out += d.cr;
  out += '\n';
  return out;
}

std::string keyLine(std::string_view key, const TomlValue& value) {
  return std::string(key) + " = " + tomlScalar(value);
}

// ---- Checking a merge with a real TOML parser ----------------------------

// Parses `text`; on failure sets `*errorLine` (when given) to the 1-based
// line the parser stopped at, 0 when it did not say.
std::optional<toml::table> parseToml(std::string_view text, std::size_t* errorLine) {
  auto doc = base::parseTomlDocument(text);
  if (doc) return std::move(*doc);
  if (errorLine != nullptr) *errorLine = doc.error().line;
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
  const Document d = readDocument(text);
  std::string section = "top level";
  for (const base::TomlStatement& st : d.statements) {
    if (st.first >= line) break;
    if (isHeader(st)) {
      section.clear();
      section += '[';
      section += st.text;
      section += ']';
    }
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
      // A table of strings goes into the table the file already has there,
      // whose other entries stay.
      if (toml::table* existing = value.entries ? t->get_as<toml::table>(key) : nullptr) {
        for (const auto& [k, v] : *value.entries) existing->insert_or_assign(k, v);
        continue;
      }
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

// Checks the merged text `after` against `before`, the parsed text it came
// from; the parsed merged text when it holds what the edit intends.
Result<toml::table> checkMerge(const std::string& path, toml::table before, std::string_view after,
                               const CodexConfigEdit& edit) {
  const std::string prefix = "config.toml " + path + ": the merge would ";
  const std::string suffix = "; file left unchanged";
  std::size_t errorLine = 0;
  auto merged = parseToml(after, &errorLine);
  if (!merged) {
    // The parser's own description is left out: it can misquote the key.
    return fail(prefix + "break the file at line " + std::to_string(errorLine) + " in " +
                sectionAt(after, errorLine) + suffix);
  }
  auto intended = intendedResult(std::move(before), edit);
  if (!intended) return fail(prefix + "clash with the file: " + intended.error().message + suffix);
  KeyPath at;
  if (auto diff = firstDifference(*intended, *merged, at)) {
    const std::string where = diff->empty() ? std::string("the top level") : formatKeyPath(*diff);
    return fail(prefix + "not leave " + where + " as intended" + suffix);
  }
  return std::move(*merged);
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

TomlValue TomlValue::stringMap(std::map<std::string, std::string> map) {
  std::string text = tomlInlineStringMap(map);
  return {std::move(text), true, std::move(map)};
}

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

namespace {

// The offset of the value in the first line of the key/value statement
// `line`, or npos.
std::size_t valueOffset(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (!base::parseTomlKeyPrefix(line, pos) || pos >= line.size() || line[pos] != '=') {
    return std::string_view::npos;
  }
  ++pos;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  return pos;
}

// The lines of `st` as they stand, joined by line feeds.
std::string statementText(const Document& doc, const base::TomlStatement& st) {
  std::string text;
  for (std::size_t i = st.first; i <= st.last; ++i) {
    if (i > st.first) text += '\n';
    text += doc.raw[i];
  }
  return text;
}

// How the file writes a table: under a header or with dotted keys, or as an
// inline value.
enum class Spelling { kTable, kInline };
using TablesInFile = std::map<KeyPath, Spelling>;

// Adds to `out` the tables `path` passes through, from `from` keys long
// (at least one) to `to`.
void addPrefixes(TablesInFile& out, const KeyPath& path, std::size_t from, std::size_t to) {
  for (std::size_t len = std::max<std::size_t>(from, 1); len <= to; ++len)
    out.emplace(KeyPath(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(len)),
                Spelling::kTable);
}

// Adds to `out` the table `path` that the inline table `text` (from its "{"
// on) holds, and the tables inside it.
void addInlineTables(TablesInFile& out, std::string_view text, const KeyPath& path) {
  const std::optional<base::TomlInlineTable> table = base::parseTomlInlineTable(text);
  if (!table) return;
  out.emplace(path, Spelling::kInline);
  for (const base::TomlInlineEntry& e : table->entries) {
    KeyPath full = path;
    full.insert(full.end(), e.path.begin(), e.path.end());
    addPrefixes(out, full, path.size() + 1, full.size() - 1);
    const std::string_view value = text.substr(e.valueBegin, e.valueEnd - e.valueBegin);
    if (value.starts_with('{')) addInlineTables(out, value, full);
  }
}

// The tables the file defines as tables, so the merge knows where a key it
// would set whole is spelled as a table of its own: every header and the
// tables it implies, every table a dotted key makes (`env.K = ...`), and
// every inline table (`env = { K = ... }`) with the tables inside it.
TablesInFile tablesInFile(const Document& doc) {
  TablesInFile out;
  std::optional<KeyPath> section = KeyPath{};
  for (const base::TomlStatement& st : doc.statements) {
    if (isHeader(st)) {
      section.reset();
      if (!st.path) continue;
      const bool table = st.kind == base::TomlStatement::Kind::kTable;
      addPrefixes(out, *st.path, 1, st.path->size() - (table ? 0 : 1));
      if (table) section = *st.path;
      continue;
    }
    if (st.kind != base::TomlStatement::Kind::kKeyValue || !section || !st.path) continue;
    KeyPath full = *section;
    full.insert(full.end(), st.path->begin(), st.path->end());
    addPrefixes(out, full, section->size() + 1, full.size() - 1);
    const std::size_t at = valueOffset(doc.lines[st.first]);
    if (at < doc.lines[st.first].size() && doc.lines[st.first][at] == '{') {
      const std::string statement = statementText(doc, st);
      addInlineTables(out, std::string_view(statement).substr(at), full);
    }
  }
  return out;
}

// The merge of requested tables into one document.
class TableMerge {
 public:
  struct Target;

  // Where keys are being read: one table's section, or one inline table.
  struct Scope {
    std::vector<Target*> attached;  // the tables whose keys stand here
  };

  // A table the merge sets keys of: a requested one, or the table that a
  // `stringMap` key of one becomes where the file spells it as a table (its
  // entries are set there, and the file's other entries stay).
  struct Target {
    std::string name;  // the header text for a table the file lacks
    KeyPath path;
    std::map<std::string, TomlValue> keys;     // key text -> value
    std::map<KeyPath, std::string> keyByPath;  // the key text of each key
    std::set<std::string> written;
    bool present = false;  // the file defines it (header, dotted keys, inline value)
    // While its keys stand in a scope: that scope, and the dotted key that
    // leads from there to the table ("" under its own header).
    const Scope* owner = nullptr;
    std::string prefix;
  };

  // What becomes of one key/value pair.
  struct KeyEdit {
    enum class Action { kKeep, kReplace } action = Action::kKeep;
    std::string text;  // kReplace: the new "key = value", no line end
  };

  TableMerge(const TomlTables& tables, const TablesInFile& inFile) {
    targets_.reserve(tables.size());
    for (const auto& [name, keys] : tables) {
      Target t{name, keyOf(name), keys, {}, {}, false, nullptr, {}};
      std::vector<Target> subTables;
      for (const auto& [key, value] : keys) {
        KeyPath path = t.path;
        const KeyPath keyPath = keyOf(key);
        path.insert(path.end(), keyPath.begin(), keyPath.end());
        const auto spelled = inFile.find(path);
        if (!value.entries || spelled == inFile.end()) continue;
        // In an inline table the entries are spelled as the inline value
        // the program writes (keys quoted), so its own file reads the same
        // the next time; elsewhere a key goes bare where it can.
        const bool inlineValue = spelled->second == Spelling::kInline;
        Target sub{name + "." + key, std::move(path), {}, {}, {}, false, nullptr, {}};
        for (const auto& [k, v] : *value.entries)
          sub.keys.emplace(inlineValue ? yamlScalar(k) : formatKeyPath({k}), TomlValue::plain(v));
        subTables.push_back(std::move(sub));
        t.keys.erase(key);
      }
      add(std::move(t));
      for (Target& sub : subTables) add(std::move(sub));
    }
  }

  // A header of the table `path` opens `scope`.
  void openTable(const KeyPath& path, Scope& scope) {
    if (Target* t = find(path); t != nullptr && t->owner == nullptr) attach(*t, scope, "");
  }

  // The pair whose whole key is `full`, read in `scope`, the table `depth`
  // keys deep. A requested table that the pair's key passes through is met
  // here: it is defined by dotted keys of this scope.
  KeyEdit editKey(const KeyPath& full, std::size_t depth, Scope& scope) {
    for (std::size_t len = depth; len < full.size(); ++len) {
      Target* t = find(KeyPath(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
      if (t == nullptr) continue;
      if (t->owner == nullptr && !t->present && len > depth) {
        attach(*t, scope,
               formatKeyPath(KeyPath(full.begin() + static_cast<std::ptrdiff_t>(depth),
                                     full.begin() + static_cast<std::ptrdiff_t>(len))) +
                   ".");
      }
      // Only a key right below the table is the program's: a deeper one
      // (`env.K = ...` where `env` is set whole) stays, and the check that
      // follows the merge refuses the clash.
      if (t->owner != &scope || full.size() != len + 1) continue;
      const auto key = t->keyByPath.find(KeyPath{full.back()});
      if (key == t->keyByPath.end()) continue;
      t->written.insert(key->second);
      return {KeyEdit::Action::kReplace, t->prefix + keyLine(key->second, t->keys.at(key->second))};
    }
    return {};
  }

  // Whether a requested table is `path` or lies below it.
  bool reaches(const KeyPath& path) const {
    const auto it = byPath_.lower_bound(path);
    return it != byPath_.end() && it->first.size() >= path.size() &&
           std::equal(path.begin(), path.end(), it->first.begin());
  }

  // The inline table `text` (from its "{" on) that holds the table `path`,
  // with the requested keys set: pairs replaced, missing pairs and missing
  // tables below it added after its last pair. Every other byte of it stays,
  // the user's other pairs, blanks and comments included. nullopt when
  // nothing changes or the text cannot be read.
  std::optional<std::string> editInline(std::string_view text, const KeyPath& path) {
    const std::optional<base::TomlInlineTable> table = base::parseTomlInlineTable(text);
    if (!table) return std::nullopt;
    Scope scope;
    if (Target* t = find(path); t != nullptr && t->owner == nullptr && !t->present)
      attach(*t, scope, "");
    std::string out;
    std::size_t copied = 0;  // `text` up to here is in `out`
    bool changed = false;
    const auto splice = [&](std::size_t begin, std::size_t end, std::string_view with) {
      out.append(text.substr(copied, begin - copied));
      out.append(with);
      copied = end;
      changed = true;
    };
    for (const base::TomlInlineEntry& e : table->entries) {
      KeyPath full = path;
      full.insert(full.end(), e.path.begin(), e.path.end());
      KeyEdit edit = editKey(full, path.size(), scope);
      if (edit.action == KeyEdit::Action::kReplace) {
        splice(e.keyBegin, e.valueEnd, edit.text);
        continue;
      }
      const std::string_view value = text.substr(e.valueBegin, e.valueEnd - e.valueBegin);
      if (value.starts_with('{') && reaches(full)) {
        if (auto inner = editInline(value, full)) splice(e.valueBegin, e.valueEnd, *inner);
      }
    }
    std::vector<std::string> added = complete(scope);
    // Tables below this one that the file lacks can only go in here.
    for (auto it = byPath_.upper_bound(path); it != byPath_.end(); ++it) {
      if (it->first.size() <= path.size() ||
          !std::equal(path.begin(), path.end(), it->first.begin()))
        break;
      Target& t = targets_[it->second];
      if (t.present) continue;
      t.present = true;
      std::string value = "{ ";
      for (const auto& [key, v] : t.keys) {
        if (value.size() > 2) value += ", ";
        value += keyLine(key, v);
      }
      added.push_back(
          formatKeyPath(KeyPath(it->first.begin() + static_cast<std::ptrdiff_t>(path.size()),
                                it->first.end())) +
          " = " + value + (t.keys.empty() ? "}" : " }"));
    }
    if (!added.empty()) {
      std::string pairs;
      for (const std::string& p : added) pairs += (pairs.empty() ? "" : ", ") + p;
      if (!table->entries.empty()) {
        const std::size_t last = table->entries.back().valueEnd;
        splice(last, last, ", " + pairs);
      } else if (base::trimSpace(text.substr(1, table->end - 2)).empty()) {
        splice(0, table->end, "{ " + pairs + " }");
      } else {
        splice(1, 1, " " + pairs);  // ahead of a comment inside the braces
      }
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(copied, table->end - copied));
    return out;
  }

  // The lines ("key = value", no line end) of the keys not yet written of
  // the tables whose keys stood in `scope`, which they leave.
  std::vector<std::string> complete(Scope& scope) {
    std::vector<std::string> lines;
    for (Target* t : scope.attached) {
      for (const auto& [key, value] : t->keys) {
        if (t->written.insert(key).second) lines.push_back(t->prefix + keyLine(key, value));
      }
      t->owner = nullptr;
      t->prefix.clear();
    }
    scope.attached.clear();
    return lines;
  }

  // Appends the tables the file lacks, in order, after one blank line and
  // two between them.
  void appendMissing(std::string& text, const std::string& nl) const {
    for (const Target& t : targets_) {
      if (t.present) continue;
      if (!text.empty()) text += nl + nl;
      text += "[" + t.name + "]" + nl;
      for (const auto& [key, value] : t.keys) text += keyLine(key, value) + nl;
    }
  }

 private:
  void add(Target t) {
    for (const auto& [key, value] : t.keys) t.keyByPath.emplace(keyOf(key), key);
    byPath_.emplace(t.path, targets_.size());
    targets_.push_back(std::move(t));
  }

  Target* find(const KeyPath& path) {
    const auto it = byPath_.find(path);
    return it == byPath_.end() ? nullptr : &targets_[it->second];
  }

  static void attach(Target& t, Scope& scope, std::string prefix) {
    t.present = true;
    t.owner = &scope;
    t.prefix = std::move(prefix);
    scope.attached.push_back(&t);
  }

  std::vector<Target> targets_;
  std::map<KeyPath, std::size_t> byPath_;
};

}  // namespace

std::string appendTomlTablesIfMissing(std::string_view current, const TomlTables& tables) {
  using Kind = base::TomlStatement::Kind;
  using Action = TableMerge::KeyEdit::Action;
  const Document doc = readDocument(current);
  TableMerge merge(tables, tablesInFile(doc));
  const std::string cr(doc.cr);
  struct Line {
    std::string text;
    bool trivia;  // a blank or comment line, which may close a section
  };
  std::vector<Line> out;
  out.reserve(doc.raw.size());
  // The section the lines belong to: the top level, a table, or nothing the
  // editor may touch (an array of tables, or a header it cannot read).
  std::optional<KeyPath> section = KeyPath{};
  std::size_t sectionStart = 0;  // the first line of `out` after its header
  TableMerge::Scope scope;

  // Adds the keys not yet written of the tables of this section at its end,
  // ahead of the blank and comment lines that close it.
  auto complete = [&] {
    std::size_t at = out.size();
    while (at > sectionStart && out[at - 1].trivia) --at;
    std::vector<Line> added;
    for (std::string& line : merge.complete(scope)) added.push_back({std::move(line) + cr, false});
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(at),
               std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  };

  for (const base::TomlStatement& st : doc.statements) {
    if (isHeader(st)) {
      complete();
      section.reset();
      if (st.kind == Kind::kTable && st.path) {
        section = *st.path;
        merge.openTable(*section, scope);
      }
      out.push_back({std::string(doc.raw[st.first]), false});
      sectionStart = out.size();
      continue;
    }
    if (st.kind == Kind::kKeyValue && section && st.path) {
      KeyPath full = *section;
      full.insert(full.end(), st.path->begin(), st.path->end());
      TableMerge::KeyEdit edit = merge.editKey(full, section->size(), scope);
      // A value over several lines goes whole, with any comment after it.
      if (edit.action == Action::kReplace) {
        out.push_back({std::move(edit.text) + cr, false});
        continue;
      }
      const std::size_t at = valueOffset(doc.lines[st.first]);
      if (at < doc.lines[st.first].size() && doc.lines[st.first][at] == '{' &&
          merge.reaches(full)) {
        // The pairs of an inline table are edited inside its braces; the
        // text around them stays.
        const std::string statement = statementText(doc, st);
        const std::string_view value = std::string_view(statement).substr(at);
        if (const auto table = base::parseTomlInlineTable(value)) {
          if (auto edited = merge.editInline(value, full)) {
            out.push_back(
                {statement.substr(0, at) + *edited + std::string(value.substr(table->end)), false});
            continue;
          }
        }
      }
    }
    const bool trivia = st.kind == Kind::kBlank || st.kind == Kind::kComment;
    for (std::size_t i = st.first; i <= st.last; ++i)
      out.push_back({std::string(doc.raw[i]), trivia});
  }
  complete();

  std::vector<std::string> texts;
  texts.reserve(out.size());
  for (Line& l : out) texts.push_back(std::move(l.text));
  std::string text = joinLines(texts);
  while (!text.empty() && (text.back() == '\n' || (!cr.empty() && text.back() == '\r'))) {
    text.pop_back();
  }
  merge.appendMissing(text, cr + "\n");
  return finishText(std::move(text), doc);
}

std::string mergeTomlTopLevelScalars(std::string_view current, const TomlScalars& scalars) {
  std::map<KeyPath, const std::string*> byPath;
  for (const auto& [key, value] : scalars) byPath.emplace(keyOf(key), &key);
  std::set<std::string> done;

  const Document doc = readDocument(current);
  const std::string cr(doc.cr);
  std::vector<std::string> lines;
  lines.reserve(doc.raw.size());
  bool topLevel = true;
  for (const base::TomlStatement& st : doc.statements) {
    if (isHeader(st)) topLevel = false;
    if (topLevel && st.kind == base::TomlStatement::Kind::kKeyValue && st.path) {
      if (auto it = byPath.find(*st.path); it != byPath.end()) {
        const std::string& name = *it->second;
        lines.push_back(name + " = " + yamlScalar(scalars.at(name)) + cr);
        done.insert(name);
        continue;
      }
    }
    for (std::size_t i = st.first; i <= st.last; ++i) lines.emplace_back(doc.raw[i]);
  }

  std::vector<std::string> out;
  for (const auto& [key, value] : scalars) {
    if (!done.contains(key)) out.push_back(key + " = " + yamlScalar(value) + cr);
  }
  std::size_t first = 0;
  if (out.empty()) {
    while (first < lines.size() && (lines[first].empty() || lines[first] == "\r")) ++first;
  }
  out.insert(out.end(), std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(first)),
             std::make_move_iterator(lines.end()));
  return finishText(joinLines(out), doc);
}

Result<CodexConfigPlan> planCodexConfig(TargetRoot& target,
                                        const std::vector<CodexConfigEdit>& edits) {
  const WriteOptions& options = target.options();
  CodexConfigPlan plan;
  if (options.SkipPlatformConfig) return plan;
  const auto needed = [](const CodexConfigEdit& e) {
    return !e.tables.empty() || !e.scalars.empty();
  };
  if (std::none_of(edits.begin(), edits.end(), needed)) return plan;
  plan.edits = true;

  const std::string path = target.pathOf(kCodexConfigToml);
  TRY_ASSIGN(UserFile file, readUserFile(target, kCodexConfigToml));
  // A file that is no TOML (a NUL byte, invalid UTF-8, lone carriage
  // returns) cannot be edited safely: Codex would not read it either.
  auto parsed = base::parseTomlDocument(file.data);
  if (!parsed) {
    return fail("config.toml " + path + ": does not parse as TOML (" + parsed.error().where() +
                "); file left unchanged");
  }
  toml::table current = std::move(*parsed);
  std::string merged = file.data;
  for (const CodexConfigEdit& edit : edits) {
    if (!needed(edit)) continue;
    std::string next = merged;
    if (!edit.tables.empty()) next = appendTomlTablesIfMissing(next, edit.tables);
    if (!edit.scalars.empty()) next = mergeTomlTopLevelScalars(next, edit.scalars);
    if (next == merged) continue;
    TRY_ASSIGN(current, checkMerge(path, std::move(current), next, edit));
    merged = std::move(next);
    plan.holdsSecrets = plan.holdsSecrets || edit.holdsSecrets;
  }
  plan.replace = !file.exists || merged != file.data;
  plan.existed = file.exists;
  plan.before = std::move(file.data);
  plan.after = std::move(merged);
  return plan;
}

Status commitCodexConfig(TargetRoot& target, const CodexConfigPlan& plan) {
  if (target.dryRun()) {
    std::vector<DryRunEntry>* entries = target.options().DryRunEntries;
    if (plan.edits && entries != nullptr) {
      const bool kept = !plan.replace;
      entries->push_back(DryRunEntry{target.pathOf(kCodexConfigToml),
                                     static_cast<std::int64_t>(plan.after.size()), kept,
                                     std::string(kept           ? kEditedAlreadyReason
                                                 : plan.existed ? kEditReason
                                                                : ""),
                                     false});
    }
    return {};
  }
  if (!plan.replace) return {};
  return replaceUserFileIfUnchanged(target, kCodexConfigToml, plan.existed, plan.before, plan.after,
                                    plan.holdsSecrets ? kPrivateFileMode : kFileMode);
}

Status mergeCodexConfig(TargetRoot& target, const CodexConfigEdit& edit) {
  if (target.dryRun()) return {};
  TRY_ASSIGN(const CodexConfigPlan plan, planCodexConfig(target, {edit}));
  return commitCodexConfig(target, plan);
}

// ---- MCP servers ----

namespace {

// The server's HTTP headers as Codex reads them: "Authorization: Bearer
// ${VAR}" as the bearer variable, a header "${VAR}" as its variable, any
// other value as it stands.
struct CodexHeaders {
  std::map<std::string, std::string> literal;
  std::map<std::string, std::string> fromEnv;
  std::string bearerVar;
};

CodexHeaders codexHeaders(const schema::JsonValue* settingsRaw, const schema::MCPServer& s) {
  CodexHeaders out;
  if (settingsRaw == nullptr) return out;
  for (auto& [name, value] : serverHeaders(*settingsRaw, s.Name)) {
    if (isAuthorizationHeader(name) && out.bearerVar.empty() &&
        std::string_view(value).starts_with(kBearerPrefix)) {
      const std::string_view var =
          envReferenceName(std::string_view(value).substr(kBearerPrefix.size()));
      if (!var.empty()) {
        out.bearerVar = std::string(var);
        continue;
      }
    }
    if (const std::string_view var = envReferenceName(value); !var.empty()) {
      out.fromEnv.emplace(name, std::string(var));
    } else {
      out.literal.emplace(name, std::move(value));
    }
  }
  return out;
}

}  // namespace

TomlTables codexMCPTables(const schema::List<schema::MCPServer>& servers,
                          const schema::JsonValue* settingsRaw) {
  TomlTables tables;
  for (const schema::MCPServer& s : servers) {
    std::map<std::string, TomlValue> keys;
    keys["enabled"] = TomlValue::raw("true");
    if (!s.Command.empty()) keys["command"] = TomlValue::plain(s.Command);
    if (!s.Args.empty()) keys["args"] = TomlValue::raw(tomlArray(s.Args));
    if (!s.URL.empty()) keys["url"] = TomlValue::plain(s.URL);
    if (!s.Env.empty()) keys["env"] = TomlValue::stringMap(s.Env);
    CodexHeaders headers = codexHeaders(settingsRaw, s);
    if (!headers.literal.empty()) {
      keys[std::string(kCodexHttpHeadersKey)] = TomlValue::stringMap(std::move(headers.literal));
    }
    if (!headers.fromEnv.empty()) {
      keys[std::string(kCodexEnvHttpHeadersKey)] = TomlValue::stringMap(std::move(headers.fromEnv));
    }
    if (!headers.bearerVar.empty()) {
      keys[std::string(kCodexBearerTokenEnvVarKey)] =
          TomlValue::plain(std::move(headers.bearerVar));
    }
    tables[std::string(kCodexMcpServersTable) + ".\"" + serverSlug(s) + "\""] = std::move(keys);
  }
  return tables;
}

std::string codexMCPJson(const schema::List<schema::MCPServer>& servers) {
  return mcpServersJson(kCodexMcpJsonServersKey, servers, /*withType=*/false);
}

bool serversHoldLiteralValues(const schema::List<schema::MCPServer>& servers,
                              const schema::JsonValue* settingsRaw) {
  for (const schema::MCPServer& s : servers) {
    for (const auto& [name, value] : s.Env) {
      if (!value.empty() && value.front() != '$') return true;
    }
    if (!codexHeaders(settingsRaw, s).literal.empty()) return true;
  }
  return false;
}

Status writeCodexMCPSidecar(TargetRoot& target, const schema::List<schema::MCPServer>& servers) {
  const bool secret = target.options().PrivateServers || serversHoldLiteralValues(servers);
  TRY(writeFileWithPolicy(target, kCodexMcpJson, codexMCPJson(servers),
                          secret ? kPrivateFileMode : kFileMode));
  return {};
}

Status applyCodexMCPConfig(TargetRoot& target, const schema::List<schema::MCPServer>& servers,
                           const schema::JsonValue* settingsRaw) {
  if (servers.empty()) return {};
  return mergeCodexConfig(target, CodexConfigEdit{codexMCPTables(servers, settingsRaw),
                                                  {},
                                                  serversHoldLiteralValues(servers, settingsRaw)});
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

CodexConfigEdit codexConfigSettingsEdit(const schema::Bundle& bundle) {
  const auto hasKeys = [](const schema::JsonValue& v) { return v.is_object() && !v.empty(); };
  if (!hasKeys(bundle.Settings.Raw) && !hasKeys(bundle.Settings.Permissions)) return {};
  return CodexConfigEdit{{}, codexConfigScalars(bundle.Settings)};
}

Status applyCodexConfigSettings(TargetRoot& target, const schema::Bundle& bundle) {
  return mergeCodexConfig(target, codexConfigSettingsEdit(bundle));
}

}  // namespace ostrivel::writer
