#pragma once

// Reading a main instruction file that one of our writers made
// (layout/main_frame.hpp) so that only what the user wrote comes back: the
// readers that keep such a file as one instruction find its parts first
// (`shapeOfMainFile`), read their items from the item sections alone, and,
// once the identity is distilled from the whole text, cut the instruction
// down to the user's part (`keepUserPart`). What a writer makes of that
// instruction is then the same file again, so carrying a harness back and
// forth between any two tools settles instead of nesting one frame in
// another on every pass.

#include <cstddef>
#include <string_view>

#include "layout/main_frame.hpp"
#include "reader/identity.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Where the parts of a main file lie, as offsets into its text.
struct MainFileShape {
  // The frame the file was made by; null when it is not a file of ours, and
  // the reader reads it as a file the user wrote.
  const layout::MainFileFrame* frame = nullptr;
  std::size_t identityBegin = 0;  // after the opening paragraphs
  std::size_t itemsBegin = 0;     // the item sections: [itemsBegin, itemsEnd)
  std::size_t itemsEnd = 0;
  std::size_t partBegin = 0;  // the user's part: the instruction sections

  [[nodiscard]] bool ours() const { return frame != nullptr; }
  [[nodiscard]] bool hasItems() const { return itemsEnd > itemsBegin; }
  [[nodiscard]] std::string_view items(std::string_view text) const {
    return text.substr(itemsBegin, itemsEnd - itemsBegin);
  }
  // The item sections as identity distillation leaves them unread, for the
  // file read as `bundle.Instructions[index]`; none in a file of the user's.
  [[nodiscard]] ItemSections itemSections(std::size_t index) const {
    return ours() ? ItemSections{index, itemsBegin, itemsEnd} : ItemSections{index, 0, 0};
  }
};

// The parts of `text` read as a file of `own`'s layout. The file is ours when
// it begins with `own`'s opening paragraphs; for a frame without any, when
// `oursByName` holds (a file only our writers make, such as a core rule), or
// when it begins with identity sections or item sections of the frame, or
// when its first section is headed by a title our readers give
// (`layout::isOwnInstructionTitle`). A text that opens with another frame
// of ours that holds no items (CLAUDE.md, read by a tool that falls back to
// it) is read by that frame. Identity sections are found by their headings;
// the item sections run from the first of the frame's item headings that
// follows them to the first heading of their level that is none of those.
[[nodiscard]] MainFileShape shapeOfMainFile(std::string_view text, const layout::MainFileFrame& own,
                                            bool oursByName = false);

// Cuts `bundle.Instructions[index]`, whose body is the whole text `shape`
// was taken of, down to what the user wrote, once the identity of `bundle`
// is distilled (its writers put the identity sections back from there):
// the opening, the identity sections exactly as a writer makes them of that
// identity, and the item sections (their items are read already) go; the
// first instruction section's heading becomes the instruction's title and
// the rest, trimmed, its body. Identity text that differs from what a writer
// makes, and anything else the user put there, stays, in front of the
// instruction sections, and the instruction keeps its title. A frame of
// ours that the body then opens with (nested by an earlier version) is
// taken off the same way, its items aside, as copies of items the home
// holds already. An instruction left with neither a body nor a heading of
// its own is removed. Nothing happens for a file that is not ours.
void keepUserPart(schema::Bundle& bundle, std::size_t index, const MainFileShape& shape);

// `keepUserPart` with the shape of the instruction's body read by `own`,
// for a file that holds no items of its own.
void keepUserPartOf(schema::Bundle& bundle, std::size_t index, const layout::MainFileFrame& own,
                    bool oursByName = false);

// `keepUserPartOf` for the first instruction whose ID is `id`, when there
// is one.
void keepUserPartOfID(schema::Bundle& bundle, std::string_view id, const layout::MainFileFrame& own,
                      bool oursByName = false);

// For a main file that a reader has already taken its own pieces out of:
// when the body of `bundle.Instructions[index]` opens with an instruction
// heading at `frame`'s level that is ours (`ours`: the file showed pieces of
// ours, so its first section's heading is too; or the heading is a title our
// readers give), the heading becomes the title, as `keepUserPart` does, with
// the frames nested below it.
void takeOwnHeading(schema::Bundle& bundle, std::size_t index, const layout::MainFileFrame& frame,
                    bool ours);

// Only the frames of ours nested at the start of the body, as `keepUserPart`
// takes them off.
void dropNestedFrames(schema::Bundle& bundle, std::size_t index);

}  // namespace ostrivel::reader
