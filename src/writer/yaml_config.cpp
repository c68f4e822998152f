/*
 * Plans an edit of a YAML file in memory, then carries it out as a separate step. The plan holds
 * the bytes read and the bytes to write, so the commit can tell whether anything changes and
 * whether the file moved on meanwhile. A merge callback can build on the helpers here: parse the
 * text into lines and a tree, edit lines by node positions, and have the result parsed again
 * against the expected tree.
 */
#include "writer/yaml_config.hpp"

#include <utility>

#include "base/strings.hpp"
#include "writer/user_file.hpp"

namespace ostrivel::writer {

using base::YamlNode;

namespace {

// Whether the YAML parser would count a line break the merge does not: a
// carriage return not followed by a line feed, or U+0085, U+2028, U+2029.
// Lines are edited by the parser's line numbers, so such a file is left alone.
bool hasOtherLineBreak(std::string_view text) {
  for (std::size_t at = text.find('\r'); at != std::string_view::npos;
       at = text.find('\r', at + 1)) {
    // "a\r\n" passes, while "a\rb" or a carriage return as the last byte does not.
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  }
  return text.find("\xC2\x85") != std::string_view::npos ||
         text.find("\xE2\x80\xA8") != std::string_view::npos ||
         text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace

bool isYamlNull(const YamlNode& n) {
  // A quoted "null" is text, and a tag or an anchor carries something a plain null would lose.
  if (n.kind != YamlNode::Kind::kScalar || n.style != YamlNode::Style::kPlain || !n.tag.empty() ||
      !n.anchor.empty()) {
    return false;
  }
  return n.text.empty() || n.text == "~" || n.text == "null" || n.text == "Null" ||
         n.text == "NULL";
}

bool isBlockMapping(const YamlNode& n) {
  return n.isMapping() && n.style == YamlNode::Style::kBlock && !n.children.empty();
}

// Columns count characters and views count bytes: in "é: x" column 1 is byte 2. A column past the
// end gives the line's size.
std::size_t byteOfColumn(std::string_view line, std::size_t column) {
  std::size_t pos = 0;
  for (std::size_t c = 0; c < column && pos < line.size(); ++c) {
    pos += base::decodeRune(line, pos).len;
  }
  return pos;
}

std::size_t lastLineOf(const YamlNode& n, const std::vector<std::string_view>& lines,
                       std::size_t notBefore) {
  const std::size_t line = n.end.line;
  if (line >= lines.size()) return lines.empty() ? 0 : lines.size() - 1;
  const std::string_view before = lines[line].substr(0, byteOfColumn(lines[line], n.end.column));
  if (line > notBefore && before.find_first_not_of(' ') == std::string_view::npos) return line - 1;
  return line;
}

Result<YamlConfigText> parseYamlConfig(std::string_view current) {
  YamlConfigText file;
  file.text = current;
  // The mark goes before parsing and splitting, so that the tree's positions and `lines` refer to
  // the same text.
  if (file.text.starts_with(base::kByteOrderMark)) {
    file.bom = file.text.substr(0, base::kByteOrderMark.size());
    file.text.remove_prefix(base::kByteOrderMark.size());
  }
  if (hasOtherLineBreak(file.text)) {
    return fail("holds a carriage return or a Unicode line break inside a line");
  }
  auto docs = base::parseYaml(file.text);
  if (!docs) return fail("does not parse as YAML (" + docs.error().message + ")");
  if (docs->size() > 1) return fail("holds more than one YAML document");
  file.docs = std::move(*docs);
  const YamlNode* root = file.root();
  // A root of `{}` is refused here as well, since `isBlockMapping` wants at least one pair.
  if (root != nullptr && !isBlockMapping(*root)) {
    return fail("is not a block mapping at its top level");
  }
  file.lines = base::splitNewline(file.text);
  // The first line decides for the whole file; a text without a line feed leaves `cr` empty.
  if (file.lines.size() > 1 && file.lines.front().ends_with('\r')) file.cr = "\r";
  return file;
}

Result<std::string> checkedYamlMerge(const YamlConfigText& file, const std::string& merged,
                                     const YamlNode& expected) {
  auto after = base::parseYaml(merged);
  if (!after || after->size() != 1 || !base::sameYaml(after->front(), expected)) {
    return fail("the merge would not leave the file as intended");
  }
  // `merged` is built from lines that lack the mark, so it is added only now.
  return std::string(file.bom) + merged;
}

Result<YamlConfigPlan> planYamlConfig(
    TargetRoot& target, std::string_view rel, const std::function<std::string()>& fresh,
    const std::function<Result<std::string>(std::string_view)>& merge) {
  YamlConfigPlan plan;
  // Under the other policies the file is not read here, so its content cannot fail the plan.
  if (target.options().Policy != WritePolicy::Overwrite) {
    plan.after = fresh();
    return plan;
  }
  plan.inPlace = true;
  TRY_ASSIGN(UserFile file, readUserFile(target, rel));
  if (!file.exists) {
    plan.after = fresh();
    return plan;
  }
  auto merged = merge(file.data);
  if (!merged) {
    return fail(std::string(rel) + " " + target.pathOf(rel) + ": " + merged.error().message +
                "; file left unchanged");
  }
  plan.existed = true;
  // `merge` works on a view of `file.data`, so the bytes are moved only once it has returned.
  plan.before = std::move(file.data);
  plan.after = std::move(*merged);
  return plan;
}

Status commitYamlConfig(TargetRoot& target, std::string_view rel, const YamlConfigPlan& plan) {
  if (!plan.inPlace) {
    TRY(writeFileWithPolicy(target, rel, plan.after, kFileMode));
    return {};
  }
  // Without `existed`, a missing file with an empty `after` would pass for unchanged and never be
  // created.
  const bool unchanged = plan.existed && plan.after == plan.before;
  if (target.dryRun()) {
    if (!unchanged) {
      TRY(writeFileWithPolicy(target, rel, plan.after, kFileMode));
    } else if (target.options().DryRunEntries != nullptr) {
      target.options().DryRunEntries->push_back(DryRunEntry{
          target.pathOf(rel), static_cast<std::int64_t>(plan.after.size()), true,
          std::string(kKeepReason)});
    }
    return {};
  }
  if (unchanged) return {};
  // For a file missing at planning, `existed` is false, so one created since then makes this fail
  // instead of being overwritten.
  return replaceUserFileIfUnchanged(target, rel, plan.existed, plan.before, plan.after);
}

}  // namespace ostrivel::writer
