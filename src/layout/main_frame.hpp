#pragma once

// What a writer puts around the global instructions in the main instruction
// file of its harness (CLAUDE.md, KESTROVE-CONTEXT.md, CONVENTIONS.md,
// GOOSE.md, OPENCLAW.md, the core rule of the rules-directory tools, the
// block of the Claude web app's project file):
//
//   opening paragraphs        fixed lines of ours, each with a blank line
//   identity sections         `identitySections` under `lead` headings
//   item sections             for a tool with no place of its own for
//                             memories, skills or agents: a heading, an
//                             italic note, then one `itemLead` heading per item
//   instruction sections      `lead` + the instruction's title (or `untitled`),
//                             a blank line, its body, a blank line
//
// Each tool's layout header describes its file with one `MainFileFrame`; its
// writer writes by it and every reader recognises it (layout/own_text.hpp),
// so a reader can take back only what the user wrote inside a frame of ours.
//
// Item texts are written guarded: a line a reader would take for a heading
// of the file's structure, or for an item's description line, gets one more
// backslash ahead of its first character, and the reader takes one away.

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.hpp"

namespace ostrivel::layout {

// One section of items: its heading text (after the file's `lead`) and the
// italic line under it ("" for none).
struct ItemSectionFrame {
  std::string_view heading;
  std::string_view note;
};

struct MainFileFrame {
  // Paragraphs the file opens with, each followed by a blank line; none for
  // a file that opens with its identity sections.
  std::span<const std::string_view> opening;
  // The heading marker of the identity, item and instruction sections.
  std::string_view lead;
  // Whether the identity sections include the user's voice.
  bool userVoice = true;
  // The sections of items, in the order they are written; none for a file
  // that holds no items.
  std::span<const ItemSectionFrame> itemSections;
  // The heading marker of one item in an item section.
  std::string_view itemLead;
  // The heading of an instruction without a title.
  std::string_view untitled;
  // The heading markers a line of an item's text must not begin with, and
  // whether a line that begins and ends with "_" is guarded too.
  std::span<const std::string_view> guardedHeadings;
  bool guardsUnderscored = true;
  // Whether the reader takes a section whose heading has text `heading`
  // (after `lead`) for a section of items: its own looser test, which also
  // knows headings a person changed; null for a file without items.
  bool (*opensItemSection)(std::string_view heading) = nullptr;
};

// A fenced code block in an item's text: its opening line is up to three
// spaces, then a run of three or more "`" or "~" (after a run of "`", no
// "`" follows on the line); its closing line is up to three spaces, a run of
// the same character at least as long, then only blanks. Inside a fence a
// line is code, never a heading nor a description line, so it needs no
// guard and the writers leave it as written; a fence a text opens and never
// closes would run on over the items after it, so its opening line is
// guarded instead and the lines after it are text.
struct FenceRun {
  char ch = 0;  // 0: none
  std::size_t run = 0;
};

// The run of `line` when it could open (`opening`) or close a fence.
[[nodiscard]] inline FenceRun fenceRunOf(std::string_view line, bool opening) {
  std::size_t at = 0;
  while (at < line.size() && at < 4 && line[at] == ' ') ++at;
  if (at == 4 || at == line.size() || (line[at] != '`' && line[at] != '~')) return {};
  const char ch = line[at];
  std::size_t end = at;
  while (end < line.size() && line[end] == ch) ++end;
  if (end - at < 3) return {};
  const std::string_view after = line.substr(end);
  if (opening) {
    if (ch == '`' && after.find('`') != std::string_view::npos) return {};
  } else if (after.find_first_not_of(" \t\r") != std::string_view::npos) {
    return {};
  }
  return {ch, end - at};
}

[[nodiscard]] inline bool closesFence(std::string_view line, FenceRun open) {
  const FenceRun r = fenceRunOf(line, false);
  return r.ch == open.ch && r.run >= open.run;
}

// Follows the fences of a text line by line, as the readers of an item's
// text written guarded do: `inFence` tells whether a line is code (the
// fence's opening and closing lines included).
class FenceTracker {
 public:
  [[nodiscard]] bool inFence(std::string_view line) {
    if (open_.ch == 0) {
      open_ = fenceRunOf(line, true);
      return open_.ch != 0;
    }
    if (closesFence(line, open_)) open_ = {};
    return true;
  }

 private:
  FenceRun open_;
};

// The offset of the first character of `line` that is not white space when
// the line is one an item's text must guard under `headings`: after that
// white space and any backslashes it begins with one of `headings`, with a
// run of "```" or "~~~", or (with `underscored`) it begins and ends with
// "_". npos for any other line.
[[nodiscard]] inline std::size_t guardedLineAt(std::string_view line,
                                               std::span<const std::string_view> headings,
                                               bool underscored) {
  const std::string_view t = base::trimSpace(line);
  if (t.empty()) return std::string_view::npos;
  const std::size_t at = static_cast<std::size_t>(t.data() - line.data());
  std::string_view rest = t;
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  bool guarded = underscored && !rest.empty() && rest.front() == '_' && rest.back() == '_';
  for (const std::string_view h : headings) guarded = guarded || rest.starts_with(h);
  if (!headings.empty()) guarded = guarded || rest.starts_with("```") || rest.starts_with("~~~");
  return guarded ? at : std::string_view::npos;
}

// Hands `text` to `put` in pieces, with each line `guardedLineAt` finds
// outside the text's closed fences given one more backslash ahead of its
// first non-blank character; the lines of a closed fence go as they are.
// Only the lines that could close a fence are listed, so a text of millions
// of lines costs no memory of its own.
template <class Put>
void guardedTextPieces(std::string_view text, std::span<const std::string_view> headings,
                       bool underscored, Put&& put) {
  const auto lineAt = [text](std::size_t start) {
    const std::size_t nl = text.find('\n', start);
    return text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
  };
  // The lines that close a fence, by offset, each with the longest closing
  // run of each fence character from that line on, so an opening line tells
  // at once whether a fence it opens closes.
  struct Closing {
    std::size_t at;
    std::array<std::size_t, 2> longest;
  };
  std::vector<Closing> closing;
  for (std::size_t start = 0;;) {
    const std::string_view line = lineAt(start);
    if (const FenceRun r = fenceRunOf(line, false); r.ch != 0) {
      closing.push_back({start, {r.ch == '`' ? r.run : 0, r.ch == '`' ? 0 : r.run}});
    }
    start += line.size() + 1;
    if (start > text.size()) break;
  }
  for (std::size_t i = closing.size(); i-- > 1;) {
    for (std::size_t c = 0; c < 2; ++c) {
      closing[i - 1].longest[c] = std::max(closing[i - 1].longest[c], closing[i].longest[c]);
    }
  }
  std::size_t next = 0;  // the first closing line after the current one
  // The longest closing run of `ch` after the line at `start`.
  const auto closesLater = [&closing, &next](std::size_t start, char ch) -> std::size_t {
    while (next < closing.size() && closing[next].at <= start) ++next;
    return next < closing.size() ? closing[next].longest[ch == '`' ? 0 : 1] : 0;
  };
  const auto putLine = [&put, text](std::string_view line) {
    put(line);
    if (line.data() + line.size() != text.data() + text.size()) put(std::string_view("\n"));
  };
  for (std::size_t start = 0; start <= text.size();) {
    const std::string_view line = lineAt(start);
    start += line.size() + 1;
    if (const FenceRun open = fenceRunOf(line, true);
        open.ch != 0 && closesLater(line.data() - text.data(), open.ch) >= open.run) {
      putLine(line);
      while (start <= text.size()) {
        const std::string_view inner = lineAt(start);
        start += inner.size() + 1;
        putLine(inner);
        if (closesFence(inner, open)) break;
      }
      continue;
    }
    const std::size_t at = guardedLineAt(line, headings, underscored);
    if (at == std::string_view::npos) {
      putLine(line);
    } else {
      put(line.substr(0, at));
      put(std::string_view("\\"));
      putLine(line.substr(at));
    }
  }
}

// `guardedTextPieces` appended to `out`.
inline void appendGuardedText(std::string& out, std::string_view text,
                              std::span<const std::string_view> headings, bool underscored) {
  guardedTextPieces(text, headings, underscored, [&out](std::string_view piece) { out += piece; });
}

// Appends one line of an item's text to `out` as the writer had it: a
// guarded line that begins (after white space) with a backslash loses it.
inline void appendUnguardedLine(std::string& out, std::string_view line,
                                std::span<const std::string_view> headings, bool underscored) {
  const std::size_t at = guardedLineAt(line, headings, underscored);
  if (at == std::string_view::npos || line[at] != '\\') {
    out += line;
    return;
  }
  out += line.substr(0, at);
  out += line.substr(at + 1);
}

// A prompt file of ours (a "# " title line, an optional "_description_"
// line, then the text: a Continue or Codex prompt, a Goose recipe) that has
// no description line: a reader would take the text's first line for one
// when it begins and ends with "_". The writer puts one more backslash ahead
// of that line's first character that is not white space, at the offset
// `firstLineGuardAt` gives for the text (npos: none needed), and the reader,
// finding no description line, takes one away (`unguardFirstLine`).
[[nodiscard]] inline std::size_t firstLineGuardAt(std::string_view text) {
  return guardedLineAt(text.substr(0, text.find('\n')), {}, true);
}

inline void unguardFirstLine(std::string& text) {
  const std::size_t at = firstLineGuardAt(text);
  if (at != std::string_view::npos && text[at] == '\\') text.erase(at, 1);
}

// `appendGuardedText` and `appendUnguardedLine` by a frame's own guard.
inline void appendGuardedText(std::string& out, std::string_view text, const MainFileFrame& f) {
  appendGuardedText(out, text, f.guardedHeadings, f.guardsUnderscored);
}
inline void appendUnguardedLine(std::string& out, std::string_view line, const MainFileFrame& f) {
  appendUnguardedLine(out, line, f.guardedHeadings, f.guardsUnderscored);
}

// The core rule of the rules-directory tools (Cline, Roo, Continue):
// "00-kestrove-core.md", the identity sections and every global
// instruction under "# " headings, nothing before them.
inline constexpr std::string_view kCoreRuleUntitled = "Instructions";
inline constexpr MainFileFrame kCoreRuleFrame{.opening = {},
                                              .lead = "# ",
                                              .userVoice = true,
                                              .itemSections = {},
                                              .itemLead = {},
                                              .untitled = kCoreRuleUntitled,
                                              .guardedHeadings = {},
                                              .guardsUnderscored = false,
                                              .opensItemSection = nullptr};

}  // namespace ostrivel::layout
