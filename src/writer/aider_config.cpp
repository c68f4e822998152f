#include "writer/aider_config.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "base/yaml.hpp"
#include "layout/aider.hpp"
#include "writer/text.hpp"
#include "writer/yaml_config.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;
using base::YamlNode;

namespace {

std::string modelLine(const schema::Bundle& b) {
  return std::string(kAiderModelKey) + ": " + yamlSafeString(b.Settings.DefaultModel);
}

std::string readItemLine(std::string_view name) {
  return "  - " + yamlSafeString(name);
}

bool isPlainText(const YamlNode& n) {
  return n.kind == YamlNode::Kind::kScalar && n.tag.empty() && n.anchor.empty() && !isYamlNull(n);
}

// One change of the file's lines: `lines` replace lines first..last, or
// with `replace` false go before line `first`.
struct AiderLineOp {
  std::size_t first = 0;
  std::size_t last = 0;
  bool replace = false;
  YamlLines lines;
};

// The parsed form of a snippet of top-level YAML lines.
Result<YamlNode> parseSnippet(const YamlLines& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += '\n';
  }
  TRY_ASSIGN(std::vector<YamlNode> docs, base::parseYaml(text));
  if (docs.size() != 1) return fail("the merge would not leave the file as intended");
  return std::move(docs[0]);
}

class ConfigEdit {
 public:
  ConfigEdit(const YamlNode* root, const std::vector<std::string_view>& lines)
      : root_(root), lines_(lines) {
    if (root != nullptr) {
      expected_ = *root;
    } else {
      expected_.kind = YamlNode::Kind::kMapping;
      expected_.style = YamlNode::Style::kBlock;
    }
  }

  // The lines of the top-level pair `pair`: its key's line to its value's last.
  Result<std::pair<std::size_t, std::size_t>> pairLines(std::size_t pair) const {
    const YamlNode& key = root_->key(pair);
    const std::size_t first = key.start.line;
    if (first >= lines_.size() || key.start.column != 0) {
      return fail("the key at line " + std::to_string(first + 1) + " does not begin its line");
    }
    return std::pair{first, lastLineOf(root_->value(pair), lines_, first)};
  }

  // The top-level pair `key` set to the pair `lines`: replaced where it is
  // (`at` its index), else added after the last pair.
  Status setPair(std::optional<std::size_t> at, YamlLines lines) {
    TRY_ASSIGN(YamlNode pair, parseSnippet(lines));
    if (!pair.isMapping() || pair.pairCount() != 1) {
      return fail("the merge would not leave the file as intended");
    }
    AiderLineOp op;
    op.lines = std::move(lines);
    if (at) {
      TRY_ASSIGN(const auto range, pairLines(*at));
      op.first = range.first;
      op.last = range.second;
      op.replace = true;
      expected_.children[2 * *at] = std::move(pair.children[0]);
      expected_.children[2 * *at + 1] = std::move(pair.children[1]);
    } else {
      TRY(addAtEnd(op));
      expected_.children.push_back(std::move(pair.children[0]));
      expected_.children.push_back(std::move(pair.children[1]));
    }
    ops_.push_back(std::move(op));
    return {};
  }

  // One item added at the end of the block sequence that is the value of
  // top-level pair `at`, indented as its first item.
  Status addItem(std::size_t at, std::string_view name) {
    const YamlNode& seq = root_->value(at);
    const YamlNode& firstItem = seq.children.front();
    if (firstItem.start.line >= lines_.size()) {
      return fail("the merge would not leave the file as intended");
    }
    const std::string_view itemLine = lines_[firstItem.start.line];
    const std::string_view lead =
        itemLine.substr(0, byteOfColumn(itemLine, firstItem.start.column));
    // The item's lead must be blanks, "-" and blanks: "  - ".
    const std::size_t dash = lead.find_first_not_of(' ');
    if (dash == std::string_view::npos || lead[dash] != '-' ||
        lead.find_first_not_of(' ', dash + 1) != std::string_view::npos || lead.size() < dash + 2) {
      return fail(base::quote(kAiderReadKey) + " is not a file name or a list of file names");
    }
    const std::size_t last = lastLineOf(seq, lines_, firstItem.start.line);
    AiderLineOp op;
    op.first = last + 1;
    op.last = last;
    op.lines.push_back(std::string(lead) + yamlSafeString(name));
    ops_.push_back(std::move(op));
    TRY_ASSIGN(YamlNode item, parseSnippet({"- " + yamlSafeString(name)}));
    expected_.value(at).children.push_back(std::move(item.children.front()));
    return {};
  }

  [[nodiscard]] bool empty() const { return ops_.empty(); }
  [[nodiscard]] const YamlNode& expected() const { return expected_; }

  // The lines with every change made, each new line ending with `cr` and a
  // line feed.
  Result<std::string> apply(std::string_view cr) {
    std::stable_sort(ops_.begin(), ops_.end(),
                     [](const AiderLineOp& a, const AiderLineOp& b) { return a.first < b.first; });
    std::string out;
    std::size_t next = 0;  // the first line not yet copied
    const auto copyUpTo = [&](std::size_t end) {
      for (; next < end && next < lines_.size(); ++next) {
        out += lines_[next];
        if (next + 1 < lines_.size()) out += '\n';
      }
    };
    for (const AiderLineOp& op : ops_) {
      if (op.first < next) return fail("the merge would not leave the file as intended");
      copyUpTo(op.first);
      // Inserting at the very end of a text without a final line feed.
      if (!out.empty() && !out.ends_with('\n')) out += std::string(cr) + "\n";
      for (const std::string& l : op.lines) {
        out += l;
        out += cr;
        out += '\n';
      }
      if (op.replace) next = op.last + 1;
    }
    copyUpTo(lines_.size());
    if (!out.empty() && !out.ends_with('\n')) out += std::string(cr) + "\n";
    return out;
  }

 private:
  Status addAtEnd(AiderLineOp& op) const {
    if (root_ == nullptr || root_->children.empty()) {
      // A file without keys: at its end, ahead of the empty piece after a
      // final line feed.
      op.first = !lines_.empty() && lines_.back().empty() ? lines_.size() - 1 : lines_.size();
    } else {
      TRY_ASSIGN(const auto range, pairLines(root_->pairCount() - 1));
      op.first = range.second + 1;
    }
    op.last = op.first;
    return {};
  }

  const YamlNode* root_;
  const std::vector<std::string_view>& lines_;
  YamlNode expected_;
  std::vector<AiderLineOp> ops_;
};

Result<std::optional<std::size_t>> uniqueKey(const YamlNode* root, std::string_view key) {
  if (root == nullptr) return std::optional<std::size_t>();
  std::size_t count = 0;
  const std::size_t at = base::findYamlKey(*root, key, &count);
  if (count > 1) return fail("holds the key " + base::quote(key) + " more than once");
  if (at == std::string_view::npos) return std::optional<std::size_t>();
  return std::optional<std::size_t>(at);
}

Status planRead(const YamlNode* root, ConfigEdit& edit) {
  const std::string_view want = kAiderConventionsFile;
  const YamlLines fresh{std::string(kAiderReadKey) + ":", readItemLine(want)};
  TRY_ASSIGN(const std::optional<std::size_t> at, uniqueKey(root, kAiderReadKey));
  if (!at) return edit.setPair(std::nullopt, fresh);
  const YamlNode& value = root->value(*at);
  if (isYamlNull(value)) return edit.setPair(at, fresh);
  const Status notNames =
      fail(base::quote(kAiderReadKey) + " is not a file name or a list of file names");
  if (value.kind == YamlNode::Kind::kScalar) {
    if (!isPlainText(value)) return notNames;
    if (value.text == want) return {};
    return edit.setPair(
        at, {std::string(kAiderReadKey) + ":", readItemLine(value.text), readItemLine(want)});
  }
  if (value.kind != YamlNode::Kind::kSequence || !value.tag.empty() || !value.anchor.empty()) {
    return notNames;
  }
  for (const YamlNode& item : value.children) {
    if (!isPlainText(item)) return notNames;
    if (item.text == want) return {};
  }
  if (value.style == YamlNode::Style::kBlock && !value.children.empty()) {
    return edit.addItem(*at, want);
  }
  // A flow list ("[a, b]") becomes a block list of the same names and ours.
  YamlLines lines{std::string(kAiderReadKey) + ":"};
  for (const YamlNode& item : value.children) lines.push_back(readItemLine(item.text));
  lines.push_back(readItemLine(want));
  return edit.setPair(at, std::move(lines));
}

}  // namespace

std::string aiderConfigText(const schema::Bundle& b) {
  std::string out(kAiderConfigHeader);
  out += "\n# See ";
  out += kAiderDocsAddress;
  out += " for all options\n\n";
  out += b.Settings.DefaultModel.empty() ? std::string(kAiderNoModelLine) : modelLine(b);
  out += '\n';
  out += kAiderReadKey;
  out += ":\n";
  out += readItemLine(kAiderConventionsFile);
  out += '\n';
  out += kAiderFixedConfigLines;
  return out;
}

Result<std::string> mergeAiderConfig(std::string_view current, const schema::Bundle& b) {
  TRY_ASSIGN(const YamlConfigText file, parseYamlConfig(current));
  const YamlNode* root = file.root();
  ConfigEdit edit(root, file.lines);
  if (!b.Settings.DefaultModel.empty()) {
    TRY_ASSIGN(const std::optional<std::size_t> at, uniqueKey(root, kAiderModelKey));
    const bool same =
        at && isPlainText(root->value(*at)) && root->value(*at).text == b.Settings.DefaultModel;
    if (!same) TRY(edit.setPair(at, {modelLine(b)}));
  }
  TRY(planRead(root, edit));
  if (edit.empty()) return std::string(current);
  // The edited text must hold the file's document with the two keys set and
  // nothing else changed.
  TRY_ASSIGN(const std::string merged, edit.apply(file.cr));
  return checkedYamlMerge(file, merged, edit.expected());
}

Result<AiderConfigPlan> planAiderConfig(TargetRoot& target, const schema::Bundle& bundle) {
  return planYamlConfig(
      target, kAiderConfigFile, [&] { return aiderConfigText(bundle); },
      [&](std::string_view current) { return mergeAiderConfig(current, bundle); });
}

Status commitAiderConfig(TargetRoot& target, const AiderConfigPlan& plan) {
  return commitYamlConfig(target, kAiderConfigFile, plan);
}

}  // namespace ostrivel::writer
