/*
 * Builds a tree of nodes for each YAML document from libyaml's event stream. EventParser owns the
 * C parser and its current event, and parseYaml pulls events one by one, puts each node under the
 * innermost open collection and closes that collection at its end event. Aliases stay nodes of
 * their own and are not expanded, so the result is a plain tree without cycles. sameYaml and
 * findYamlKey then work on such nodes alone, with no parser needed.
 */
#include "base/yaml.hpp"

#include <yaml.h>

#include <set>
#include <utility>

namespace ostrivel::base {
namespace {

// All three values count from 0, as in libyaml; only the error messages add 1.
YamlMark markOf(const yaml_mark_t& m) {
  return YamlMark{m.line, m.column, m.index};
}

// libyaml gives null for a tag or anchor that is not there, which becomes an empty string in the
// node.
std::string textOf(const yaml_char_t* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

YamlNode::Style scalarStyle(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_PLAIN_SCALAR_STYLE:
      return YamlNode::Style::kPlain;
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return YamlNode::Style::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return YamlNode::Style::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return YamlNode::Style::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return YamlNode::Style::kFolded;
    default:
      return YamlNode::Style::kAny;
  }
}

YamlNode::Style collectionStyle(bool flow, bool block) {
  if (flow) return YamlNode::Style::kFlow;
  if (block) return YamlNode::Style::kBlock;
  return YamlNode::Style::kAny;
}

// The parser and its current event, released whatever way the parse ends.
class EventParser {
 public:
  // libyaml keeps a pointer to the text and does not copy it, so the text must outlive this
  // object. A constructor cannot return an error, so a failed initialisation is remembered in ok_
  // and reported by next.
  explicit EventParser(std::string_view text) {
    ok_ = yaml_parser_initialize(&parser_) != 0;
    if (!ok_) return;
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~EventParser() {
    if (hasEvent_) yaml_event_delete(&event_);
    if (ok_) yaml_parser_delete(&parser_);
  }
  // A copy would release the same libyaml memory twice.
  EventParser(const EventParser&) = delete;
  EventParser& operator=(const EventParser&) = delete;

  // The next event, valid until the next call.
  Result<const yaml_event_t*> next() {
    if (!ok_) return fail("yaml parser: out of memory");
    if (hasEvent_) {
      yaml_event_delete(&event_);
      hasEvent_ = false;
    }
    // On failure hasEvent_ stays false, so the destructor does not delete an event that was never
    // filled.
    if (yaml_parser_parse(&parser_, &event_) == 0) {
      std::string problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
      if (parser_.context != nullptr) problem = std::string(parser_.context) + ": " + problem;
      return fail("line " + std::to_string(parser_.problem_mark.line + 1) + " column " +
                  std::to_string(parser_.problem_mark.column + 1) + ": " + problem);
    }
    hasEvent_ = true;
    return &event_;
  }

 private:
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool ok_ = false;
  bool hasEvent_ = false;
};

}  // namespace

Result<std::vector<YamlNode>> parseYaml(std::string_view text) {
  // libyaml, told the text is UTF-8, takes a leading mark for content; it is
  // no part of the document (positions on the first line count after it).
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  EventParser parser(text);
  std::vector<YamlNode> documents;
  // The collections still open, outermost first. Children are only ever
  // added to the innermost, so the pointers to its ancestors stay valid.
  std::vector<YamlNode*> open;
  bool haveRoot = false;
  // The anchors the current document has defined so far: an alias may refer
  // only to one of them.
  std::set<std::string, std::less<>> anchors;

  // Places a node and returns its address there, which a collection needs to receive its children.
  // Adding a root may move the earlier roots in memory, but that happens only while open is empty,
  // so no kept pointer is affected.
  const auto add = [&](YamlNode node) -> Result<YamlNode*> {
    if (open.empty()) {
      if (haveRoot) return fail("a second root node in one document");
      haveRoot = true;
      documents.push_back(std::move(node));
      return &documents.back();
    }
    open.back()->children.push_back(std::move(node));
    return &open.back()->children.back();
  };

  while (true) {
    TRY_ASSIGN(const yaml_event_t* e, parser.next());
    switch (e->type) {
      // The one way out with a result; every other return in this loop carries an error.
      case YAML_STREAM_END_EVENT:
        return documents;
      case YAML_DOCUMENT_START_EVENT:
        // Anchors and the single root belong to one document, so both start afresh with the next.
        haveRoot = false;
        anchors.clear();
        break;
      case YAML_SCALAR_EVENT: {
        YamlNode n;
        n.kind = YamlNode::Kind::kScalar;
        n.style = scalarStyle(e->data.scalar.style);
        n.tag = textOf(e->data.scalar.tag);
        n.anchor = textOf(e->data.scalar.anchor);
        // Copied by length, because a double-quoted scalar may hold a NUL through an escape, where
        // textOf would stop.
        n.text.assign(reinterpret_cast<const char*>(e->data.scalar.value), e->data.scalar.length);
        n.start = markOf(e->start_mark);
        n.end = markOf(e->end_mark);
        if (!n.anchor.empty()) anchors.insert(n.anchor);
        TRY(add(std::move(n)));
        break;
      }
      case YAML_ALIAS_EVENT: {
        YamlNode n;
        n.kind = YamlNode::Kind::kAlias;
        n.anchor = textOf(e->data.alias.anchor);
        // libyaml's event parser does not check that an alias has an anchor, so it is done here.
        if (!anchors.contains(n.anchor)) {
          return fail("line " + std::to_string(e->start_mark.line + 1) + " column " +
                      std::to_string(e->start_mark.column + 1) + ": undefined alias " + n.anchor);
        }
        n.start = markOf(e->start_mark);
        n.end = markOf(e->end_mark);
        TRY(add(std::move(n)));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // open holds the collections around this one, so exactly kYamlMaxDepth levels pass and the
        // next is refused. The limit also bounds the recursion of sameYaml and of destroying the
        // tree.
        if (open.size() >= kYamlMaxDepth) {
          return fail("nested deeper than " + std::to_string(kYamlMaxDepth) + " levels");
        }
        const bool mapping = e->type == YAML_MAPPING_START_EVENT;
        YamlNode n;
        n.kind = mapping ? YamlNode::Kind::kMapping : YamlNode::Kind::kSequence;
        // The event data is a union, so the fields must be read from the member that fits the
        // event type.
        if (mapping) {
          n.style = collectionStyle(e->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE,
                                    e->data.mapping_start.style == YAML_BLOCK_MAPPING_STYLE);
          n.tag = textOf(e->data.mapping_start.tag);
          n.anchor = textOf(e->data.mapping_start.anchor);
        } else {
          n.style = collectionStyle(e->data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE,
                                    e->data.sequence_start.style == YAML_BLOCK_SEQUENCE_STYLE);
          n.tag = textOf(e->data.sequence_start.tag);
          n.anchor = textOf(e->data.sequence_start.anchor);
        }
        n.start = markOf(e->start_mark);
        // Noted before the contents are read, so an alias inside the collection may name it, as in
        // "&a [*a]". It also has to come before the move below, which empties n.
        if (!n.anchor.empty()) anchors.insert(n.anchor);
        TRY_ASSIGN(YamlNode * placed, add(std::move(n)));
        open.push_back(placed);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // libyaml pairs every end event with a start, so open is not empty here. Inner collections
        // close first, so the last child already has its final end.
        YamlNode* n = open.back();
        open.pop_back();
        // A block collection's end event stands where the next token starts,
        // past comments and blank lines; its own text ends with its last child.
        n->end = n->style == YamlNode::Style::kFlow || n->children.empty() ? markOf(e->end_mark)
                                                                           : n->children.back().end;
        break;
      }
      default:
        break;
    }
  }
}

// Compares content, style and order but not positions: the same text moved down a line is equal,
// while a plain scalar differs from a quoted one and two mappings with swapped pairs differ.
bool sameYaml(const YamlNode& a, const YamlNode& b) {
  if (a.kind != b.kind || a.style != b.style || a.tag != b.tag || a.anchor != b.anchor ||
      a.text != b.text || a.children.size() != b.children.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    if (!sameYaml(a.children[i], b.children[i])) return false;
  }
  return true;
}

// Returns the index of the first pair with that key, or npos. Looking for "a" among the keys a, b,
// a returns 0 and sets the count to 2, which lets a caller notice duplicates.
std::size_t findYamlKey(const YamlNode& mapping, std::string_view text, std::size_t* count) {
  std::size_t found = std::string_view::npos;
  std::size_t n = 0;
  if (mapping.isMapping()) {
    for (std::size_t i = 0; i < mapping.pairCount(); ++i) {
      const YamlNode& k = mapping.key(i);
      // Quoting makes no difference to a match, but a key with an explicit tag, an alias or a
      // collection never matches.
      if (k.kind != YamlNode::Kind::kScalar || !k.tag.empty() || k.text != text) continue;
      if (n++ == 0) found = i;
    }
  }
  // Written for a node that is no mapping too, as 0, so the caller need not set it beforehand.
  if (count != nullptr) *count = n;
  return found;
}

}  // namespace ostrivel::base
