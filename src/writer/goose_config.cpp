#include "writer/goose_config.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "base/slug.hpp"
#include "base/strings.hpp"
#include "base/yaml.hpp"
#include "layout/goose.hpp"
#include "writer/text.hpp"
#include "writer/yaml_config.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;
using base::YamlNode;

namespace {

void appendIndented(YamlLines& out, const YamlLines& lines, std::size_t indent) {
  const std::string pad(indent, ' ');
  for (const std::string& l : lines) out.push_back(pad + l);
}

std::string joinLinesWithCr(const YamlLines& lines, std::string_view cr) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
    if (!lines[i].empty()) out += cr;
  }
  return out;
}

// ---- What the bundle asks for ----------------------------------------------

// One entry of "extensions": its key as written and the server it comes from.
struct Extension {
  std::string key;
  const schema::MCPServer* server;
};

// A name as a YAML key (a server's entry, an environment variable). A plain
// or quoted key on one line may be at most 1,024 characters long: a longer
// name is cut as file names are (its start and a hash of the whole), so
// every key stays a valid one.
std::string yamlKey(std::string_view name) {
  constexpr std::size_t kMaxKeyBytes = 1000;
  constexpr std::size_t kCutNameBytes = 200;
  std::string key = yamlSafeString(name);
  if (key.size() > kMaxKeyBytes) key = yamlSafeString(base::shortenName(name, kCutNameBytes));
  return key;
}

// One entry per distinct key, in bundle order; of servers sharing a key the
// last one is kept, where it stands.
std::vector<Extension> extensionsOf(const schema::List<schema::MCPServer>& servers) {
  std::vector<Extension> all;
  all.reserve(servers.size());
  std::map<std::string, std::size_t, std::less<>> last;
  for (const schema::MCPServer& s : servers) {
    all.push_back({yamlKey(s.Name), &s});
    last[all.back().key] = all.size() - 1;
  }
  std::vector<Extension> out;
  out.reserve(last.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (last[all[i].key] == i) out.push_back(std::move(all[i]));
  }
  return out;
}

// The lines of one key of an entry, at indentation 0; none when the server
// has no such value. The environment keys are distinct once written: of keys
// that give the same YAML key, the last in key order counts.
YamlLines entryKeyLines(const schema::MCPServer& s, std::string_view key) {
  YamlLines out;
  const bool remote = isRemoteServer(s.Command, s.URL);
  if (key == kGooseExtensionType) {
    out.push_back(std::string(kGooseExtensionType) + ": " +
                  std::string(remote ? gooseRemoteType(s.Type) : kGooseExtensionTypeStdio));
  } else if (key == kGooseExtensionUri) {
    if (remote) out.push_back(std::string(kGooseExtensionUri) + ": " + yamlSafeString(s.URL));
  } else if (key == kGooseExtensionCmd) {
    if (!s.Command.empty()) {
      out.push_back(std::string(kGooseExtensionCmd) + ": " + yamlSafeString(s.Command));
    }
  } else if (key == kGooseExtensionArgs) {
    if (!s.Args.empty()) {
      out.push_back(std::string(kGooseExtensionArgs) + ":");
      for (const std::string& a : s.Args) out.push_back("  - " + yamlSafeString(a));
    }
  } else if (key == kGooseExtensionEnvs && !s.Env.empty()) {
    std::map<std::string, std::string> envs;
    for (const auto& [k, v] : s.Env) envs[yamlKey(k)] = yamlSafeString(v);
    out.push_back(std::string(kGooseExtensionEnvs) + ":");
    for (const auto& [k, v] : envs) out.push_back("  " + k + ": " + v);
  }
  return out;
}

constexpr std::string_view kEntryKeys[] = {kGooseExtensionType, kGooseExtensionUri,
                                           kGooseExtensionCmd, kGooseExtensionArgs,
                                           kGooseExtensionEnvs};

// "<key>:" and the entry's keys below it, at indentation 0.
YamlLines entryLines(const Extension& e) {
  YamlLines out{e.key + ":"};
  for (std::string_view key : kEntryKeys) appendIndented(out, entryKeyLines(*e.server, key), 2);
  return out;
}

YamlLines modelLines(const schema::Bundle& b) {
  return {std::string(kGooseModelKey) + ": " + yamlSafeString(b.Settings.DefaultModel)};
}

YamlLines extensionsLines(const std::vector<Extension>& extensions) {
  YamlLines out{std::string(kGooseExtensionsKey) + ":"};
  for (const Extension& e : extensions) appendIndented(out, entryLines(e), 2);
  return out;
}

// ---- The edit ----------------------------------------------------------------

// One pair set in a block mapping of the file: the mapping is reached from
// the top level through the values of the pairs in `path`; `pair` is the
// pair replaced, or nullopt to add one after its last pair.
struct Edit {
  std::vector<std::size_t> path;
  std::optional<std::size_t> pair;
  YamlLines lines;  // the new pair at indentation 0
};

// A value that the edit may fill in whole: a null or an empty flow mapping.
bool isEmptyValue(const YamlNode& n) {
  return isYamlNull(n) || (n.isMapping() && n.style == YamlNode::Style::kFlow &&
                           n.children.empty() && n.tag.empty() && n.anchor.empty());
}

Status noRepeat(std::size_t count, std::string_view where, std::string_view key) {
  if (count < 2) return {};
  return fail(std::string(where) + "holds the key " + base::quote(key) + " more than once");
}

// The edits that set one key of `mapping` (at `path`) to the pair `lines`.
Status setKey(const YamlNode& mapping, const std::vector<std::size_t>& path, std::string_view key,
              YamlLines lines, std::string_view where, std::vector<Edit>& edits) {
  std::size_t count = 0;
  const std::size_t at = base::findYamlKey(mapping, key, &count);
  TRY(noRepeat(count, where, key));
  Edit e{path, std::nullopt, std::move(lines)};
  if (at != std::string_view::npos) e.pair = at;
  edits.push_back(std::move(e));
  return {};
}

// The value of the one key a parsed pair snippet holds: the key as YAML
// reads it, for matching the file's keys.
Result<YamlNode> parsePair(const YamlLines& lines) {
  TRY_ASSIGN(std::vector<YamlNode> docs, base::parseYaml(joinLinesWithCr(lines, "") + "\n"));
  if (docs.size() != 1 || !docs[0].isMapping() || docs[0].pairCount() != 1) {
    return fail("the merge would not leave the file as intended");
  }
  return std::move(docs[0]);
}

Result<std::vector<Edit>> planEdits(const YamlNode* root, const schema::Bundle& b) {
  std::vector<Edit> edits;
  const bool model = !b.Settings.DefaultModel.empty();
  const std::vector<Extension> extensions = extensionsOf(b.MCPServers);
  if (root == nullptr) {
    if (model) edits.push_back({{}, std::nullopt, modelLines(b)});
    if (!extensions.empty()) edits.push_back({{}, std::nullopt, extensionsLines(extensions)});
    return edits;
  }
  if (model) TRY(setKey(*root, {}, kGooseModelKey, modelLines(b), "", edits));
  if (extensions.empty()) return edits;

  std::size_t count = 0;
  const std::size_t at = base::findYamlKey(*root, kGooseExtensionsKey, &count);
  TRY(noRepeat(count, "", kGooseExtensionsKey));
  if (at == std::string_view::npos || isEmptyValue(root->value(at))) {
    Edit e{{}, std::nullopt, extensionsLines(extensions)};
    if (at != std::string_view::npos) e.pair = at;
    edits.push_back(std::move(e));
    return edits;
  }
  const YamlNode& block = root->value(at);
  if (!isBlockMapping(block))
    return fail(base::quote(kGooseExtensionsKey) + " is not a block mapping");

  for (const Extension& ext : extensions) {
    // The key as YAML reads it, to find the user's entry however it is quoted.
    TRY_ASSIGN(const YamlNode snippet, parsePair({ext.key + ": x"}));
    const std::string& name = snippet.key(0).text;
    const std::string where = "extension " + base::quote(name) + " ";
    std::size_t n = 0;
    const std::size_t entry = base::findYamlKey(block, name, &n);
    if (n > 1) return fail(where + "appears more than once");
    if (entry == std::string_view::npos || isEmptyValue(block.value(entry))) {
      Edit e{{at}, std::nullopt, entryLines(ext)};
      if (entry != std::string_view::npos) e.pair = entry;
      edits.push_back(std::move(e));
      continue;
    }
    const YamlNode& own = block.value(entry);
    if (!isBlockMapping(own)) return fail(where + "is not a block mapping");
    for (std::string_view key : kEntryKeys) {
      YamlLines lines = entryKeyLines(*ext.server, key);
      if (lines.empty()) continue;
      TRY(setKey(own, {at, entry}, key, std::move(lines), where, edits));
    }
  }
  return edits;
}

// ---- Applying the edits to the lines -------------------------------------------

struct GooseLineOp {
  std::size_t first;  // the first line replaced, or the line the new lines go before
  std::size_t last;   // the last line replaced
  bool replace;
  std::size_t depth;  // insertions at one line: the deeper mapping's first
  std::size_t order;
  YamlLines lines;
};

Result<std::string> applyEdits(const YamlNode* root, const std::vector<Edit>& edits,
                               const std::vector<std::string_view>& lines, std::string_view cr) {
  // Where new top-level lines go into a file without keys: its end, ahead of
  // the empty piece after a final line feed.
  const std::size_t endLine =
      !lines.empty() && lines.back().empty() ? lines.size() - 1 : lines.size();
  std::vector<GooseLineOp> ops;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const Edit& e = edits[i];
    const YamlNode* mapping = root;
    for (std::size_t p : e.path) mapping = &mapping->value(p);
    if (mapping == nullptr || mapping->children.empty()) {
      ops.push_back({endLine, endLine, false, e.path.size(), i, {}});
      appendIndented(ops.back().lines, e.lines, 0);
      continue;
    }
    const std::size_t indent = mapping->key(0).start.column;
    const auto pairLines = [&](std::size_t pair) -> Result<std::pair<std::size_t, std::size_t>> {
      const YamlNode& key = mapping->key(pair);
      const std::size_t first = key.start.line;
      if (first >= lines.size() ||
          lines[first].substr(0, key.start.column).find_first_not_of(' ') !=
              std::string_view::npos ||
          key.start.column != indent) {
        return fail("the key at line " + std::to_string(first + 1) + " does not begin its line");
      }
      return std::pair{first, lastLineOf(mapping->value(pair), lines, first)};
    };
    GooseLineOp op{0, 0, e.pair.has_value(), e.path.size(), i, {}};
    appendIndented(op.lines, e.lines, indent);
    if (e.pair) {
      TRY_ASSIGN(const auto range, pairLines(*e.pair));
      op.first = range.first;
      op.last = range.second;
    } else {
      TRY_ASSIGN(const auto range, pairLines(mapping->pairCount() - 1));
      op.first = range.second + 1;
      op.last = range.second;
    }
    ops.push_back(std::move(op));
  }
  std::sort(ops.begin(), ops.end(), [](const GooseLineOp& a, const GooseLineOp& b) {
    if (a.first != b.first) return a.first < b.first;
    if (a.replace != b.replace) return b.replace;  // what goes before a line, then what replaces it
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.order < b.order;
  });

  std::string out;
  std::size_t next = 0;  // the first line not yet copied
  const auto copyUpTo = [&](std::size_t end) {
    for (; next < end && next < lines.size(); ++next) {
      out += lines[next];
      if (next + 1 < lines.size()) out += '\n';
    }
  };
  for (const GooseLineOp& op : ops) {
    if (op.first < next) return fail("the merge would not leave the file as intended");
    copyUpTo(op.first);
    // Inserting at the very end of a text without a final line feed.
    if (next >= lines.size() && !out.empty() && !out.ends_with('\n')) out += std::string(cr) + "\n";
    for (const std::string& l : op.lines) {
      out += l;
      out += cr;
      out += '\n';
    }
    if (op.replace) next = op.last + 1;
  }
  copyUpTo(lines.size());
  if (!out.empty() && !out.ends_with('\n')) out += std::string(cr) + "\n";
  return out;
}

// ---- Checking the edit against the parsed file ------------------------------------

// `before` with the edits made on the tree: what the edited text must parse to.
Result<YamlNode> expectedTree(const YamlNode* before, const std::vector<Edit>& edits) {
  YamlNode root;
  if (before != nullptr) {
    root = *before;
  } else {
    root.kind = YamlNode::Kind::kMapping;
    root.style = YamlNode::Style::kBlock;
  }
  for (const Edit& e : edits) {
    YamlNode* mapping = &root;
    for (std::size_t p : e.path) mapping = &mapping->value(p);
    TRY_ASSIGN(YamlNode pair, parsePair(e.lines));
    if (e.pair) {
      mapping->children[2 * *e.pair] = std::move(pair.children[0]);
      mapping->children[2 * *e.pair + 1] = std::move(pair.children[1]);
    } else {
      mapping->children.push_back(std::move(pair.children[0]));
      mapping->children.push_back(std::move(pair.children[1]));
    }
  }
  return root;
}

}  // namespace

std::string gooseConfigText(const schema::Bundle& b) {
  YamlLines lines{std::string(kGooseConfigHeader),
                  "# See " + std::string(kGooseDocsAddress) + " for the full schema.", ""};
  if (!b.Settings.DefaultModel.empty()) appendIndented(lines, modelLines(b), 0);
  if (!b.MCPServers.empty()) appendIndented(lines, extensionsLines(extensionsOf(b.MCPServers)), 0);
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

Result<std::string> mergeGooseConfig(std::string_view current, const schema::Bundle& b) {
  if (b.Settings.DefaultModel.empty() && b.MCPServers.empty()) return std::string(current);
  TRY_ASSIGN(const YamlConfigText file, parseYamlConfig(current));
  const YamlNode* root = file.root();
  TRY_ASSIGN(const std::vector<Edit> edits, planEdits(root, b));
  TRY_ASSIGN(const std::string merged, applyEdits(root, edits, file.lines, file.cr));
  // The edited text must hold the file's document with the requested keys
  // set and nothing else changed.
  TRY_ASSIGN(const YamlNode expected, expectedTree(root, edits));
  return checkedYamlMerge(file, merged, expected);
}

Result<GooseConfigPlan> planGooseConfig(TargetRoot& target, const schema::Bundle& bundle) {
  return planYamlConfig(
      target, kGooseConfigYaml, [&] { return gooseConfigText(bundle); },
      [&](std::string_view current) { return mergeGooseConfig(current, bundle); });
}

Status commitGooseConfig(TargetRoot& target, const GooseConfigPlan& plan) {
  return commitYamlConfig(target, kGooseConfigYaml, plan);
}

}  // namespace ostrivel::writer
