#include "reader/frontmatter.hpp"

#include <re2/re2.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

#include "base/strings.hpp"
#include "base/yaml.hpp"

namespace ostrivel::reader {

namespace {
constexpr std::string_view kOpen = "---\n";
constexpr std::string_view kClose = "\n---\n";

using Fields = std::map<std::string, std::string>;
using Collections = std::map<std::string, schema::JsonValue>;
using base::YamlNode;

// Byte offsets of the character positions libyaml reports, asked for in
// increasing order (as the pairs of a mapping come), so finding all of them
// walks the text once.
class CharOffsets {
 public:
  explicit CharOffsets(std::string_view text) : text_(text) {}

  std::size_t byteAt(std::size_t index) {
    if (index < chars_) chars_ = byte_ = 0;
    // The text parsed, so it is valid UTF-8 and each character here is one
    // libyaml counted.
    while (chars_ < index && byte_ < text_.size()) {
      byte_ += base::decodeRune(text_, byte_).len;
      ++chars_;
    }
    return byte_;
  }

  // The text `node` spans, as written.
  std::string sourceOf(const YamlNode& node) {
    const std::size_t begin = byteAt(node.start.index);
    const std::size_t end = byteAt(node.end.index);
    return std::string(text_.substr(begin, end - begin));
  }

 private:
  std::string_view text_;
  std::size_t chars_ = 0;
  std::size_t byte_ = 0;
};

// Whether every line of `block` is empty or "key: value" (or "key:") in a
// form YAML reads as the line rule does: a key of ASCII letters, digits, "_"
// and "-" not starting with "-", the colon right after it, and a value of
// printable characters other than blanks but the space, that no indicator
// starts and that holds no ": " or " #" and ends in no colon or quote. YAML
// takes each such value as its plain text, trimmed, which is the line
// rule's value, so these blocks, the most common, need no parser.
bool readsAlikeByLines(std::string_view block) {
  const auto keyChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  };
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  while (!block.empty()) {
    const std::size_t eol = block.find('\n');
    const std::string_view line = block.substr(0, eol);
    block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 1);
    if (line.empty()) continue;
    std::size_t i = 0;
    while (i < line.size() && keyChar(line[i])) ++i;
    if (i == 0 || line[0] == '-' || i == line.size() || line[i] != ':') return false;
    std::string_view value = line.substr(i + 1);
    if (value.empty()) continue;
    if (value.front() != ' ') return false;
    const std::size_t first = value.find_first_not_of(' ');
    if (first == std::string_view::npos) continue;
    value = value.substr(first, value.find_last_not_of(' ') + 1 - first);
    for (std::size_t pos = 0; pos < value.size();) {
      const auto byte = static_cast<unsigned char>(value[pos]);
      if (byte >= 0x20 && byte < 0x7f) {
        ++pos;
        continue;
      }
      const base::Rune r = base::decodeRune(value, pos);
      // YAML breaks lines at NEL and the line and paragraph separators, and
      // the line rule trims every Unicode blank; control characters, a byte
      // order mark and the two last BMP code points YAML refuses or skips.
      if (!r.valid || r.cp < 0x20 || (r.cp >= 0x7f && r.cp <= 0xa0) ||
          (r.cp != ' ' && base::isUnicodeSpace(r.cp)) || r.cp == 0xfeff || r.cp == 0xfffe ||
          r.cp == 0xffff) {
        return false;
      }
      pos += r.len;
    }
    if (kIndicators.find(value.front()) != std::string_view::npos || value.back() == ':' ||
        value.back() == '"' || value.back() == '\'' || value.find(": ") != std::string_view::npos ||
        value.find(" #") != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A plain, untagged scalar as YAML 1.2's core schema resolves it; any other
// scalar is its text.
schema::JsonValue scalarJson(const YamlNode& node) {
  const std::string& t = node.text;
  if (node.style != YamlNode::Style::kPlain || !node.tag.empty()) return t;
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return nullptr;
  if (t == "true" || t == "True" || t == "TRUE") return true;
  if (t == "false" || t == "False" || t == "FALSE") return false;
  static const re2::RE2 kInteger("[-+]?[0-9]+");
  static const re2::RE2 kFloat("[-+]?(?:\\.[0-9]+|[0-9]+(?:\\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?");
  const char first = t.front();
  if (!((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.')) return t;
  const re2::StringPiece piece(t.data(), t.size());
  if (re2::RE2::FullMatch(piece, kInteger)) {
    std::int64_t n = 0;
    const char* begin = t.data() + (first == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size()) return n;
    return t;  // past 64 bits: kept as written
  }
  if (re2::RE2::FullMatch(piece, kFloat)) {
    const double x = std::strtod(t.c_str(), nullptr);
    if (std::isfinite(x)) return x;
  }
  return t;
}

// A map or a list as JSON (see `splitFrontmatter`).
schema::JsonValue collectionJson(const YamlNode& node, CharOffsets& offsets) {
  switch (node.kind) {
    case YamlNode::Kind::kScalar:
      return scalarJson(node);
    case YamlNode::Kind::kAlias:
      return "*" + node.anchor;
    case YamlNode::Kind::kSequence: {
      schema::JsonValue out = schema::JsonValue::array();
      for (const YamlNode& item : node.children) out.push_back(collectionJson(item, offsets));
      return out;
    }
    case YamlNode::Kind::kMapping: {
      schema::JsonValue out = schema::JsonValue::object();
      for (std::size_t i = 0; i < node.pairCount(); ++i) {
        const YamlNode& key = node.key(i);
        // A key that is no scalar stands as it is written.
        std::string name = key.kind == YamlNode::Kind::kScalar ? key.text : offsets.sourceOf(key);
        out[std::move(name)] = collectionJson(node.value(i), offsets);
      }
      return out;
    }
  }
  return nullptr;
}

struct YamlFields {
  Fields fields;
  Collections collections;
};

// The fields of `block` read as YAML, or nullopt when YAML refuses it: a
// syntax error, more than one document, a root that is neither a mapping nor
// empty, or nesting too deep.
std::optional<YamlFields> yamlFields(std::string_view block) {
  auto docs = base::parseYaml(block);
  if (!docs || docs->size() > 1) return std::nullopt;
  YamlFields out;
  Fields& fields = out.fields;
  if (docs->empty()) return out;
  YamlNode& root = docs->front();
  if (root.kind == YamlNode::Kind::kScalar && root.style == YamlNode::Style::kPlain &&
      root.text.empty() && root.tag.empty() && root.anchor.empty()) {
    return out;  // only a document marker
  }
  if (!root.isMapping()) return std::nullopt;
  // Positions count past a leading byte-order mark, as parseYaml reads it.
  CharOffsets offsets(
      block.starts_with(base::kByteOrderMark) ? block.substr(base::kByteOrderMark.size()) : block);
  for (std::size_t i = 0; i < root.pairCount(); ++i) {
    const YamlNode& key = root.key(i);
    if (key.kind != YamlNode::Kind::kScalar) continue;
    YamlNode& value = root.value(i);
    std::string text;
    switch (value.kind) {
      case YamlNode::Kind::kScalar:
        text = std::move(value.text);
        break;
      case YamlNode::Kind::kAlias:
        // Never expanded: "*name", as the line rule gives it.
        text = offsets.sourceOf(value);
        break;
      case YamlNode::Kind::kSequence:
      case YamlNode::Kind::kMapping:
        // A flow collection as written ("[Read, Grep]"); a block collection
        // under its key stands on lines of its own, and the key line alone
        // holds nothing. Either is kept whole as JSON.
        if (value.style == YamlNode::Style::kFlow) text = offsets.sourceOf(value);
        out.collections.insert_or_assign(key.text, collectionJson(value, offsets));
        break;
    }
    if (value.kind != YamlNode::Kind::kSequence && value.kind != YamlNode::Kind::kMapping) {
      out.collections.erase(key.text);
    }
    fields.insert_or_assign(key.text, std::move(text));
  }
  return out;
}

// The line rule, for a block YAML refuses or reads alike: each line with a
// colon after its first character is one field, and a value in double
// quotes is unescaped only with `decodeQuoted`. A value that needs no
// unescaping is left a view of `block`.
struct LineValue {
  std::string_view view;
  std::optional<std::string> decoded;
};

std::map<std::string, LineValue> lineValues(std::string_view block, bool decodeQuoted) {
  std::map<std::string, LineValue> values;
  for (std::string_view line : base::splitNewline(block)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view key = base::trimSpace(line.substr(0, colon));
    const std::string_view raw = base::trimSpace(line.substr(colon + 1));
    if (decodeQuoted && raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      values.insert_or_assign(std::string(key),
                              LineValue{{}, decodeYamlDoubleQuoted(raw.substr(1, raw.size() - 2))});
    } else {
      values.insert_or_assign(std::string(key), LineValue{base::trimChars(raw, "\"'"), {}});
    }
  }
  return values;
}

// A value at least this long, the larger part of its file, is cut from the
// file's text in place rather than copied out of it.
constexpr std::size_t kCarvedValueBytes = std::size_t{1} << 20;

// The string of `whole` that is only its bytes [at, at + size), made in place.
std::string carve(std::string& whole, std::size_t at, std::size_t size) {
  std::string out = std::move(whole);
  out.erase(at + size);
  out.erase(0, at);
  return out;
}

// With `whole` (the string `text` views), the body is cut from it in place
// rather than copied, and where the front matter is the larger part the
// text is let go of once the fields are out of it: so a file's text, a huge
// line of its front matter included, is held once.
Frontmatter split(std::string_view text, bool decodeQuoted, std::string* whole = nullptr) {
  Frontmatter out;
  const auto takeBody = [&](std::size_t start) {
    if (whole == nullptr) {
      out.body = text.substr(start);
    } else if (text.size() - start >= start) {
      out.body = std::move(*whole);
      out.body.erase(0, start);
    } else {
      out.body = text.substr(start);
    }
  };
  // The text, once nothing views it (what the body took of it is its own).
  const auto release = [&] {
    if (whole != nullptr) std::string().swap(*whole);
  };
  if (!text.starts_with(kOpen)) {
    takeBody(0);
    return out;
  }
  const std::size_t close = text.find(kClose, kOpen.size());
  if (close == std::string_view::npos) {
    takeBody(0);
    return out;
  }
  // Only the block is parsed, and before the body is cut from the text it
  // views. YAML gets its last line feed too, so a block scalar on the last
  // lines ends as it does in the file ("description: |" keeps its final line
  // feed).
  const std::string_view block = text.substr(kOpen.size(), close - kOpen.size());
  const std::size_t bodyStart = close + kClose.size();
  std::optional<YamlFields> yaml;
  if (!readsAlikeByLines(block)) yaml = yamlFields(text.substr(kOpen.size(), block.size() + 1));
  if (yaml) {
    out.fields = std::move(yaml->fields);
    out.collections = std::move(yaml->collections);
    takeBody(bodyStart);
    release();
    return out;
  }
  std::map<std::string, LineValue> values = lineValues(block, decodeQuoted);
  // The one value that may keep the text's bytes where they are.
  const std::string* carved = nullptr;
  if (whole != nullptr) {
    std::size_t largest = 0;
    for (const auto& [key, value] : values) {
      if (!value.decoded && value.view.size() > largest) {
        largest = value.view.size();
        carved = &key;
      }
    }
    if (largest < kCarvedValueBytes || largest <= text.size() - bodyStart) carved = nullptr;
  }
  for (auto& [key, value] : values) {
    if (&key == carved) continue;
    out.fields.insert_or_assign(
        key, value.decoded ? std::move(*value.decoded) : std::string(value.view));
  }
  if (carved == nullptr) {
    takeBody(bodyStart);
    release();
    return out;
  }
  out.body = text.substr(bodyStart);
  const std::string_view view = values.at(*carved).view;
  out.fields.insert_or_assign(
      *carved, carve(*whole, static_cast<std::size_t>(view.data() - text.data()), view.size()));
  return out;
}

}  // namespace

std::string_view frontmatterField(const Frontmatter& fm, const std::string& key) {
  const auto it = fm.fields.find(key);
  return it == fm.fields.end() ? std::string_view() : std::string_view(it->second);
}

std::string takeFrontmatterField(Frontmatter& fm, const std::string& key) {
  auto node = fm.fields.extract(key);
  return node.empty() ? std::string() : std::move(node.mapped());
}

std::optional<std::vector<std::string>> frontmatterList(const Frontmatter& fm,
                                                        const std::string& key) {
  const auto it = fm.collections.find(key);
  if (it == fm.collections.end() || !it->second.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const schema::JsonValue& item : it->second) {
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
    } else if (item.is_primitive()) {
      out.push_back(item.dump());
    }
  }
  return out;
}

schema::FrontmatterMap skillFrontmatterOf(Frontmatter&& fm) {
  schema::FrontmatterMap out;
  for (auto& [key, text] : fm.fields) {
    const auto it = fm.collections.find(key);
    if (it != fm.collections.end()) {
      out.emplace(key, schema::FrontmatterValue::collection(std::move(it->second)));
    } else {
      out.emplace(key, std::move(text));
    }
  }
  return out;
}

void takeSkillFrontmatter(Frontmatter&& fm, schema::Skill& skill) {
  const auto it = fm.fields.find("description");
  if (it == fm.fields.end() || fm.collections.contains(it->first)) {
    skill.Description = std::string(frontmatterField(fm, "description"));
    skill.Frontmatter = skillFrontmatterOf(std::move(fm));
    return;
  }
  skill.Description = std::move(it->second);
  fm.fields.erase(it);
  skill.Frontmatter = skillFrontmatterOf(std::move(fm));
  skill.Frontmatter.emplace("description", schema::FrontmatterValue::description());
}

Frontmatter splitFrontmatter(std::string_view text) {
  return split(text, false);
}

Frontmatter splitFrontmatterInPlace(std::string&& text) {
  const std::string_view view = text;
  return split(view, false, &text);
}

Frontmatter splitYamlFrontmatter(std::string_view text) {
  return split(text, true);
}

Frontmatter splitYamlFrontmatterInPlace(std::string&& text) {
  const std::string_view view = text;
  return split(view, true, &text);
}

std::string decodeYamlDoubleQuoted(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\' || i + 1 == inner.size()) {
      out += c;
      continue;
    }
    const char e = inner[i + 1];
    std::size_t hexDigits = 0;
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '/':
        out += '/';
        break;
      case ' ':
        out += ' ';
        break;
      case '\t':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'N':
        base::appendUtf8(out, 0x85);
        break;
      case '_':
        base::appendUtf8(out, 0xA0);
        break;
      case 'L':
        base::appendUtf8(out, 0x2028);
        break;
      case 'P':
        base::appendUtf8(out, 0x2029);
        break;
      case 'x':
        hexDigits = 2;
        break;
      case 'u':
        hexDigits = 4;
        break;
      case 'U':
        hexDigits = 8;
        break;
      default:
        // Not an escape YAML knows: kept as written.
        out += c;
        continue;
    }
    if (hexDigits == 0) {
      ++i;
      continue;
    }
    const std::optional<char32_t> cp = base::hexValueAt(inner, i + 2, hexDigits);
    if (!cp) {
      out += c;
      continue;
    }
    // appendUtf8 writes U+FFFD for a surrogate or a value past U+10FFFF.
    base::appendUtf8(out, *cp);
    i += 1 + hexDigits;
  }
  return out;
}

}  // namespace ostrivel::reader
