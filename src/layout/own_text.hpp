#pragma once

// What any reader recognises as made by any of our writers, whichever tool
// it reads: the main-file frames that open with lines of their own (so one
// carried into another tool's file is still known), and the titles our
// readers give the instructions they make of a main file or rule, which our
// writers then put as headings over them.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "layout/aider.hpp"
#include "layout/chatgpt.hpp"
#include "layout/claude_ai.hpp"
#include "layout/claude_code.hpp"
#include "layout/cline.hpp"
#include "layout/codex.hpp"
#include "layout/continue.hpp"
#include "layout/cursor.hpp"
#include "layout/goose.hpp"
#include "layout/main_frame.hpp"
#include "layout/openclaw.hpp"
#include "layout/zed.hpp"

namespace ostrivel::layout {

// The frames a file can be told by from its first line on.
inline constexpr const MainFileFrame* kOpenedFrames[] = {&kClaudeMdFrame, &kZedFrame, &kAiderFrame};

// The length of `f`'s opening paragraphs when `text` begins with them, or
// nullopt. Each is followed by a blank line, or the text ends with it (a
// file of nothing else that an editor trimmed).
[[nodiscard]] inline std::optional<std::size_t> openingLength(std::string_view text,
                                                              const MainFileFrame& f) {
  std::size_t pos = 0;
  for (const std::string_view paragraph : f.opening) {
    const std::string_view rest = text.substr(pos);
    if (!rest.starts_with(paragraph)) return std::nullopt;
    const std::string_view after = rest.substr(paragraph.size());
    if (after.starts_with("\n\n")) {
      pos += paragraph.size() + 2;
    } else if (after.empty() || after == "\n") {
      pos = text.size();
    } else {
      return std::nullopt;
    }
  }
  return pos;
}

// The frame of kOpenedFrames that `text` opens with, or null.
[[nodiscard]] inline const MainFileFrame* openedFrameOf(std::string_view text) {
  for (const MainFileFrame* f : kOpenedFrames) {
    if (openingLength(text, *f)) return f;
  }
  return nullptr;
}

// An instruction's text that opens, after white space and any backslashes,
// with the opening paragraphs of a frame of kOpenedFrames (the user's own
// heading equal to Aider's, say, above a section equal to one of its item
// sections) would be taken off by a reader as a frame of ours nested there
// by an earlier version. Every writer that puts instructions in a frame of
// its own puts one more backslash ahead of the text's first character that
// is not white space, at the offset this gives (npos: none needed), and the
// reader, finding no frame there, takes one away (`opensWithNestedFrameGuard`).
[[nodiscard]] inline std::size_t nestedFrameGuardAt(std::string_view text) {
  const std::size_t at = text.find_first_not_of(" \t\n\r\v\f");
  if (at == std::string_view::npos) return at;
  std::string_view rest = text.substr(at);
  while (rest.starts_with('\\')) rest.remove_prefix(1);
  return openedFrameOf(rest) != nullptr ? at : std::string_view::npos;
}

// Whether `text` (trimmed) opens with the backslash `nestedFrameGuardAt` has
// a writer put there; the reader then drops its first character.
[[nodiscard]] inline bool opensWithNestedFrameGuard(std::string_view text) {
  return text.starts_with('\\') && nestedFrameGuardAt(text) == 0;
}

// Titles our readers give a main file's or a rule's instruction, and the
// headings our writers give an instruction without a title.
inline constexpr std::string_view kOwnInstructionTitles[] = {
    kClaudeMdTitle,
    kCodexAgentsMdInstructionTitle,
    kCodexClaudeMdTitle,
    kCursorCoreTitle,
    kClineCoreStem,
    kClineInitStem,
    kCline.legacyFile,
    kRoo.legacyFile,
    kGooseMainFile,
    kGooseFallbackMainFile,
    kOpenClawMd,
    kZedContextFile,
    kAiderConventionsFile,
    kClaudeAIProjectTitle,
    kChatGPTAboutTitle,
    kChatGPTHowToTitle,
    kClaudeUntitledInstruction,
    kAiderUntitledInstruction,
};

[[nodiscard]] inline bool isOwnInstructionTitle(std::string_view title) {
  return std::ranges::find(kOwnInstructionTitles, title) != std::end(kOwnInstructionTitles);
}

}  // namespace ostrivel::layout
