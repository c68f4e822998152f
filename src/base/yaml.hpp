#pragma once

// YAML documents as trees of nodes that remember where they stand in the
// text, read with libyaml's event parser (YAML 1.1). Not a loader: tags are
// not resolved, and an alias stays an alias (never expanded, so no file can
// make the tree grow past its own size). Enough to find a key and the lines
// its value spans, and to tell whether two texts hold the same documents.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

// A position in the text: 0-based line and column, the column counted in
// characters (as libyaml counts them), and `index`, the characters before it
// from the start of the text (past a leading byte-order mark; a CR LF counts
// two).
struct YamlMark {
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t index = 0;
};

struct YamlNode {
  enum class Kind { kScalar, kSequence, kMapping, kAlias };
  enum class Style {
    kAny,  // collections of no particular style
    kPlain,
    kSingleQuoted,
    kDoubleQuoted,
    kLiteral,
    kFolded,
    kBlock,
    kFlow,
  };

  Kind kind = Kind::kScalar;
  Style style = Style::kAny;
  std::string tag;     // an explicit tag as written, else ""
  std::string anchor;  // the anchor's name; for an alias the name it refers to
  std::string text;    // a scalar's value, escapes resolved and lines folded
  // Sequence items in order; a mapping's keys and values alternating (key,
  // value, key, value, ...).
  std::vector<YamlNode> children;
  YamlMark start;
  // Just after the last character of the node's own text: a scalar's or
  // alias's end, a flow collection's closing bracket, and for a block
  // collection the end of its last child (a block scalar's end stands on the
  // line after its text, past the indentation it read there).
  YamlMark end;

  [[nodiscard]] bool isMapping() const { return kind == Kind::kMapping; }
  [[nodiscard]] std::size_t pairCount() const { return children.size() / 2; }
  [[nodiscard]] const YamlNode& key(std::size_t pair) const { return children[2 * pair]; }
  [[nodiscard]] const YamlNode& value(std::size_t pair) const { return children[2 * pair + 1]; }
  [[nodiscard]] YamlNode& value(std::size_t pair) { return children[2 * pair + 1]; }
};

// Collections nested deeper than this are refused.
inline constexpr std::size_t kYamlMaxDepth = 128;

// The documents of `text` (UTF-8; a byte-order mark may lead), each its root
// node; an empty or comment-only text has none. Errors: "line <n> column <c>:
// <problem>" (1-based, libyaml's words; also "undefined alias <name>" for an
// alias to no anchor defined before it in its document), "nested deeper
// than 128 levels".
[[nodiscard]] Result<std::vector<YamlNode>> parseYaml(std::string_view text);

// Whether `a` and `b` are the same node: kind, style, tag, anchor, text and
// children alike, positions aside.
[[nodiscard]] bool sameYaml(const YamlNode& a, const YamlNode& b);

// The index of the pair of `mapping` whose key is a scalar of exactly
// `text` (any quoting style, no tag), or npos; `count` (when given) gets the
// number of such pairs.
[[nodiscard]] std::size_t findYamlKey(const YamlNode& mapping, std::string_view text,
                                      std::size_t* count = nullptr);

}  // namespace ostrivel::base
