#include "reader/own_frame.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "layout/identity.hpp"
#include "layout/own_text.hpp"

namespace ostrivel::reader {

namespace {

using layout::MainFileFrame;

// The line that starts at `pos` (without its line feed) and where the next
// one starts.
struct Line {
  std::string_view text;
  std::size_t next;
};

Line lineAt(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {text.substr(pos), text.size()};
  return {text.substr(pos, nl - pos), nl + 1};
}

std::size_t skipBlankLines(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const Line l = lineAt(text, pos);
    if (!base::trimSpace(l.text).empty()) break;
    pos = l.next;
  }
  return pos;
}

// The level of a Markdown heading line (its trimmed form): the number of
// leading "#" when a blank follows them or nothing does; 0 for any other
// line.
std::size_t headingLevel(std::string_view t) {
  std::size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n == 0 || (n < t.size() && t[n] != ' ')) return 0;
  return n;
}

std::size_t levelOf(const MainFileFrame& f) {
  return headingLevel(base::trimSpace(f.lead));
}

// Whether the trimmed line `t` is a heading of the frame's section level,
// the kind of line that ends a section (the readers take headings of other
// levels inside a section for text).
bool endsSection(std::string_view t, const MainFileFrame& f) {
  return headingLevel(t) == levelOf(f);
}

// `lead` + `heading`, as a trimmed line.
bool isHeading(std::string_view t, const MainFileFrame& f, std::string_view heading) {
  const std::string_view lead = f.lead;
  return t.size() == lead.size() + heading.size() && t.starts_with(lead) &&
         t.substr(lead.size()) == heading;
}

bool isIdentityHeading(std::string_view t, const MainFileFrame& f) {
  return isHeading(t, f, layout::kMissionHeading) || isHeading(t, f, layout::kVoiceHeading) ||
         isHeading(t, f, layout::kPrinciplesHeading) ||
         (f.userVoice && isHeading(t, f, layout::kUserVoiceHeading));
}

bool isItemSectionHeading(std::string_view t, const MainFileFrame& f) {
  for (const layout::ItemSectionFrame& s : f.itemSections) {
    if (isHeading(t, f, s.heading)) return true;
  }
  return false;
}

// The title of an instruction section's heading line `line` at the frame's
// level ("" for a heading without text), or nullopt for any other line.
std::optional<std::string_view> sectionTitle(std::string_view line, const MainFileFrame& f) {
  const std::string_view t = base::trimSpace(line);
  if (headingLevel(t) != levelOf(f)) return std::nullopt;
  return base::trimSpace(t.substr(levelOf(f)));
}

// The identity sections a writer of frame `f` makes of the bundle's
// identity, one piece per section, in the order it writes them.
std::vector<std::string> identityPieces(const schema::Bundle& b, const MainFileFrame& f) {
  const std::string_view lead = f.lead;
  const schema::Identity& id = b.Identity;
  std::vector<std::string> out;
  out.push_back(layout::identitySections(lead, id.Mission, {}, {}, {}));
  out.push_back(layout::identitySections(lead, {}, id.Voice, {}, {}));
  out.push_back(layout::identitySections(lead, {}, {}, id.Principles, {}));
  if (f.userVoice) out.push_back(layout::identitySections(lead, {}, {}, {}, b.User.Voice));
  return out;
}

// What the user wrote in a main file of ours: a title, when the first
// instruction section gave one, and the body, as a place in the text it was
// taken from (so a large file is cut in place, never copied) or, when it is
// made of two places, built.
struct UserPart {
  std::optional<std::string> title;
  std::size_t begin = 0;
  std::size_t size = 0;
  std::optional<std::string> built;

  [[nodiscard]] std::string_view body(std::string_view text) const {
    return built ? std::string_view(*built) : text.substr(begin, size);
  }
};

// `part` of `text`, trimmed, as a place in `text`.
void setPlace(UserPart& out, std::string_view text, std::string_view part) {
  const std::string_view t = base::trimSpace(part);
  out.begin = t.empty() ? 0 : static_cast<std::size_t>(t.data() - text.data());
  out.size = t.size();
}

UserPart userPart(const schema::Bundle& b, std::string_view text, const MainFileShape& shape) {
  const MainFileFrame& f = *shape.frame;
  std::size_t pos = shape.identityBegin;
  for (const std::string& piece : identityPieces(b, f)) {
    if (piece.empty()) continue;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(piece)) {
      pos += piece.size();
    } else if (base::trimSpace(rest) == base::trimSpace(piece)) {
      pos = text.size();  // the last section of a text read trimmed
    } else {
      break;
    }
  }
  const std::size_t identityEnd = shape.hasItems() ? shape.itemsBegin : shape.partBegin;
  const std::string_view leftover =
      pos < identityEnd ? base::trimSpace(text.substr(pos, identityEnd - pos)) : std::string_view();
  std::string_view part = text.substr(std::min(shape.partBegin, text.size()));

  UserPart out;
  if (leftover.empty()) {
    const std::size_t at = skipBlankLines(part, 0);
    const Line heading = lineAt(part, at);
    if (const auto title = sectionTitle(heading.text, f); title && at < part.size()) {
      out.title = std::string(*title);
      part = part.substr(heading.next);
    }
    setPlace(out, text, part);
    return out;
  }
  const std::string_view rest = base::trimSpace(part);
  if (rest.empty()) {
    setPlace(out, text, leftover);
    return out;
  }
  out.built = std::string(leftover);
  *out.built += "\n\n";
  *out.built += rest;
  return out;
}

}  // namespace

MainFileShape shapeOfMainFile(std::string_view text, const MainFileFrame& own, bool oursByName) {
  const MainFileFrame* frame = &own;
  std::size_t pos = 0;
  bool opened = false;
  if (!own.opening.empty()) {
    if (const auto n = layout::openingLength(text, own)) {
      pos = *n;
      opened = true;
    } else if (!oursByName) {
      return {};
    }
  } else if (const MainFileFrame* other = layout::openedFrameOf(text);
             other != nullptr && other->itemSections.empty()) {
    frame = other;
    pos = *layout::openingLength(text, *other);
    opened = true;
  }
  const MainFileFrame& f = *frame;

  MainFileShape shape;
  shape.identityBegin = pos;

  bool identityFound = false;
  pos = skipBlankLines(text, pos);
  while (pos < text.size()) {
    const Line l = lineAt(text, pos);
    if (!isIdentityHeading(base::trimSpace(l.text), f)) break;
    identityFound = true;
    pos = l.next;
    while (pos < text.size()) {
      const Line in = lineAt(text, pos);
      if (endsSection(base::trimSpace(in.text), f)) break;
      pos = in.next;
    }
  }

  bool itemsFound = false;
  const std::string_view next = base::trimSpace(lineAt(text, pos).text);
  if (pos < text.size() && !isItemSectionHeading(next, f) && f.opensItemSection != nullptr &&
      headingLevel(next) == levelOf(f) && f.opensItemSection(*sectionTitle(next, f)) &&
      !layout::isOwnInstructionTitle(*sectionTitle(next, f))) {
    // Items under a heading a person changed: the sections can no longer be
    // told from the instructions, so the file is read as one the user wrote.
    // A title our readers give ("AGENTS.md" for Zed's agents) heads the
    // first instruction, not items.
    return {};
  }
  if (pos < text.size() && isItemSectionHeading(next, f)) {
    itemsFound = true;
    shape.itemsBegin = pos;
    pos = lineAt(text, pos).next;
    // Items' texts hold only fences they close, and nothing in them is a
    // heading; a fence opens only in an item's text, under its heading.
    layout::FenceTracker fence;
    bool inItem = false;
    while (pos < text.size()) {
      const Line l = lineAt(text, pos);
      pos = l.next;
      if (inItem && fence.inFence(l.text)) continue;
      const std::string_view t = base::trimSpace(l.text);
      if (endsSection(t, f) && !isItemSectionHeading(t, f)) {
        pos = static_cast<std::size_t>(l.text.data() - text.data());
        break;
      }
      inItem = inItem || t.starts_with(f.itemLead);
    }
    shape.itemsEnd = pos;
  }
  shape.partBegin = pos;

  if (!opened && !oursByName && !identityFound && !itemsFound) {
    const auto title = sectionTitle(lineAt(text, pos).text, f);
    if (!title || !layout::isOwnInstructionTitle(*title)) return {};
  }
  shape.frame = frame;
  return shape;
}

namespace {

// Whether `text`, which opens with the opening paragraphs of a frame of
// ours, shows that frame past them too: identity sections, item sections,
// or a first instruction section under a title our readers give. The
// opening alone can be the user's own line (a heading such as Aider's),
// and the text under it is the user's then.
bool showsFrame(std::string_view text, const MainFileShape& shape) {
  const MainFileFrame& f = *shape.frame;
  if (shape.hasItems()) return true;
  const std::string_view first =
      base::trimSpace(lineAt(text, skipBlankLines(text, shape.identityBegin)).text);
  if (isIdentityHeading(first, f)) return true;
  const auto title = sectionTitle(lineAt(text, skipBlankLines(text, shape.partBegin)).text, f);
  return title && layout::isOwnInstructionTitle(*title);
}

void dropFirstCharacter(UserPart& part) {
  if (part.built) {
    part.built->erase(0, 1);
  } else {
    ++part.begin;
    --part.size;
  }
}

// Takes off the frames of ours the body of `part` (taken from `text`) opens
// with, nested there by an earlier version; each one taken off makes the
// body shorter, so this ends.
void dropNested(const schema::Bundle& bundle, std::string_view text, UserPart& part) {
  for (;;) {
    const std::string_view body = part.body(text);
    const MainFileFrame* nested = layout::openedFrameOf(body);
    if (nested == nullptr) {
      // The user's own text that a writer guarded, as it was written.
      if (layout::opensWithNestedFrameGuard(body)) dropFirstCharacter(part);
      return;
    }
    const MainFileShape inner = shapeOfMainFile(body, *nested);
    if (!inner.ours() || !showsFrame(body, inner)) return;
    UserPart next = userPart(bundle, body, inner);
    if (next.title) part.title = std::move(next.title);
    if (next.built) {
      part.built = std::move(next.built);
    } else if (part.built) {
      part.built = std::string(next.body(body));
    } else {
      part.begin += next.begin;
      part.size = next.size;
    }
  }
}

void replaceInstruction(schema::Bundle& bundle, std::size_t index, UserPart part) {
  std::vector<schema::Instruction>& list = bundle.Instructions.items();
  schema::Instruction& in = list[index];
  if (!part.title && part.body(in.Body).empty()) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    // A reader's list is null when it holds nothing.
    if (list.empty()) bundle.Instructions.setNull();
    return;
  }
  if (part.title) in.Title = std::move(*part.title);
  if (part.built) {
    in.Body = std::move(*part.built);
    return;
  }
  in.Body.resize(part.begin + part.size);
  in.Body.erase(0, part.begin);
  if (in.Body.size() < in.Body.capacity() / 2) in.Body.shrink_to_fit();
}

}  // namespace

void keepUserPart(schema::Bundle& bundle, std::size_t index, const MainFileShape& shape) {
  if (!shape.ours() || index >= bundle.Instructions.size()) return;
  const std::string_view text = bundle.Instructions[index].Body;
  UserPart part = userPart(bundle, text, shape);
  dropNested(bundle, text, part);
  replaceInstruction(bundle, index, std::move(part));
}

void dropNestedFrames(schema::Bundle& bundle, std::size_t index) {
  if (index >= bundle.Instructions.size()) return;
  const std::string_view text = bundle.Instructions[index].Body;
  if (layout::openedFrameOf(text) == nullptr && !layout::opensWithNestedFrameGuard(text)) return;
  UserPart part;
  part.size = text.size();
  dropNested(bundle, text, part);
  replaceInstruction(bundle, index, std::move(part));
}

void keepUserPartOf(schema::Bundle& bundle, std::size_t index, const MainFileFrame& own,
                    bool oursByName) {
  if (index >= bundle.Instructions.size()) return;
  const MainFileShape shape = shapeOfMainFile(bundle.Instructions[index].Body, own, oursByName);
  keepUserPart(bundle, index, shape);
}

void takeOwnHeading(schema::Bundle& bundle, std::size_t index, const MainFileFrame& frame,
                    bool ours) {
  if (index >= bundle.Instructions.size()) return;
  const std::string_view body = bundle.Instructions[index].Body;
  const std::string_view first = lineAt(body, skipBlankLines(body, 0)).text;
  const auto title = sectionTitle(first, frame);
  if (!title || isIdentityHeading(base::trimSpace(first), frame) ||
      !(ours || layout::isOwnInstructionTitle(*title))) {
    return;
  }
  MainFileShape shape;
  shape.frame = &frame;
  keepUserPart(bundle, index, shape);
}

void keepUserPartOfID(schema::Bundle& bundle, std::string_view id, const MainFileFrame& own,
                      bool oursByName) {
  for (std::size_t i = 0; i < bundle.Instructions.size(); ++i) {
    if (bundle.Instructions[i].ID != id) continue;
    keepUserPartOf(bundle, i, own, oursByName);
    return;
  }
}

}  // namespace ostrivel::reader
