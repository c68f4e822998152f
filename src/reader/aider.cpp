#include "reader/aider.hpp"

#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "base/yaml.hpp"
#include "layout/aider.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"
#include "reader/own_frame.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;

namespace {

// The name less its extension, the part from the last "." on.
std::string_view withoutExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

void readConventions(const std::string& root, schema::Bundle& bundle) {
  auto entries = base::listDir(root);
  if (!entries) return;
  for (const base::DirEntry& e : *entries) {
    if (e.type == base::FileType::Directory || !isAiderConventionsName(e.name)) continue;
    auto text = readListedFile(base::joinPath(root, e.name), e.type,
                               SkipNotes::unreadableOnly(bundle.Warnings));
    if (!text) continue;
    schema::Instruction in;
    in.ID = std::string(kAiderInstructionIDPrefix) + base::toLowerSimple(withoutExtension(e.name));
    in.Scope = "global";
    in.Title = e.name;
    in.Body = std::move(*text);
    in.Source = e.name;
    bundle.Instructions.push_back(std::move(in));
  }
}

void readAiderConfig(const std::string& root, schema::Bundle& bundle) {
  auto text = readOptionalHarnessFile(base::joinPath(root, kAiderConfigFile),
                                      SkipNotes::unreadableOnly(bundle.Warnings));
  if (!text) return;
  bundle.Settings.Raw = schema::JsonValue::object();
  std::string model = aiderConfigModel(*text);
  if (!model.empty()) bundle.Settings.DefaultModel = std::move(model);
}

}  // namespace

bool isAiderConventionsName(std::string_view name) {
  const std::string lower = base::toLowerSimple(name);
  return lower.find(kAiderConventionMark) != std::string::npos &&
         (lower.ends_with(kAiderMarkdownExt) || lower.ends_with(kAiderTextExt));
}

void extractAiderMemories(std::string_view body, schema::Bundle& bundle, bool guarded) {
  bool inside = false;
  bool pending = false;
  bool descriptionMayFollow = false;
  schema::Memory current;
  std::string text;

  const auto close = [&] {
    if (!pending) return;
    pending = false;
    current.Body = std::string(base::trimSpace(text));
    text.clear();
    bundle.Memories.push_back(std::move(current));
    current = schema::Memory{};
  };

  FenceTracker fence;
  for (const std::string_view line : base::Lines(body)) {
    // A memory's text written guarded holds only fences it closes, and
    // nothing in them is a heading.
    if (guarded && pending && fence.inFence(line)) {
      text += line;
      text += '\n';
      descriptionMayFollow = false;
      continue;
    }
    const std::string_view t = base::trimSpace(line);
    if (t.starts_with("## ")) {
      const std::string heading = base::toLowerSimple(t.substr(3));
      if (heading.find(kAiderRememberedContextMark) != std::string::npos ||
          heading.find(kAiderMemoriesMark) != std::string::npos) {
        // A memory that is pending stays so: the lines after this heading
        // are more of its text.
        inside = true;
        continue;
      }
      if (inside) close();
      inside = false;
      continue;
    }
    if (!inside) continue;
    if (t.starts_with("### ")) {
      close();
      pending = true;
      current.Name = std::string(t.substr(4));
      current.ID = std::string(kAiderMemoryIDPrefix) + base::safeSlugForMatch(current.Name);
      current.Type = std::string(kAiderMemoryType);
      descriptionMayFollow = true;
      continue;
    }
    if (!pending) continue;
    if (descriptionMayFollow && !t.empty() && t.front() == '_' && t.back() == '_') {
      current.Description = std::string(base::trimChars(t, "_"));
      descriptionMayFollow = false;
      continue;
    }
    if (guarded) {
      appendUnguardedLine(text, line, kAiderFrame);
    } else {
      text += line;
    }
    text += '\n';
    if (!t.empty()) descriptionMayFollow = false;
  }
  close();
}

std::string aiderConfigModel(std::string_view text) {
  // The byte-order mark is taken off here: with it, libyaml refuses a file
  // of CRLF lines.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto docs = base::parseYaml(text);
  if (!docs || docs->empty() || !docs->front().isMapping()) return {};
  const base::YamlNode& top = docs->front();
  // Of repeated keys the last counts, as YAML loaders take it.
  const base::YamlNode* value = nullptr;
  for (std::size_t i = 0; i < top.pairCount(); ++i) {
    const base::YamlNode& key = top.key(i);
    if (key.kind == base::YamlNode::Kind::kScalar && key.tag.empty() &&
        key.text == kAiderModelKey) {
      value = &top.value(i);
    }
  }
  if (value == nullptr || value->kind != base::YamlNode::Kind::kScalar) return {};
  // A bare null is no model.
  if (value->style == base::YamlNode::Style::kPlain &&
      (value->text == "~" || value->text == "null" || value->text == "Null" ||
       value->text == "NULL")) {
    return {};
  }
  return value->text;
}

namespace {

Result<schema::Bundle> readAiderHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kAiderTool), abs);
  readConventions(abs, bundle);
  readAiderConfig(abs, bundle);
  // Memories after every instruction is in, in the instructions' order; in a
  // file of ours only from its remembered context.
  const std::size_t count = bundle.Instructions.size();
  std::vector<MainFileShape> shapes;
  std::vector<ItemSections> items;
  shapes.reserve(count);
  items.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view body = bundle.Instructions[i].Body;
    shapes.push_back(shapeOfMainFile(body, kAiderFrame));
    items.push_back(shapes.back().itemSections(i));
    if (shapes.back().ours()) {
      extractAiderMemories(shapes.back().items(body), bundle, true);
    } else {
      extractAiderMemories(body, bundle);
    }
  }
  finishBundle(bundle, items);
  // From the last, so an instruction taken out leaves the others' places.
  for (std::size_t i = count; i-- > 0;) keepUserPart(bundle, i, shapes[i]);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadAider(const std::string& root) {
  return readWhole([&] { return readAiderHome(root); });
}

}  // namespace ostrivel::reader
