#pragma once

// The ChatGPT layout: paste-ready files in one directory (by default the
// working directory), as the ChatGPT writer lays them out and the ChatGPT
// reader reads them back:
//
//   CHATGPT-CUSTOM-INSTRUCTIONS.md   the two answers of Custom Instructions, each
//                                    in a fenced block under a "## 1." / "## 2." heading
//   CHATGPT-MEMORY.md                one "## <n>. <name>" entry per memory
//   CHATGPT-NOT-PORTED.md            what ChatGPT cannot take (never read back)
//   kestrove-manifest.json           the import manifest (never read back)
//
// The reader also takes the files a person keeps by hand: the two answers
// behind ChatGPT's own questions, and a memory list that is numbered,
// bulleted or separated by blank lines, under the lower-case ".txt" and ".md"
// names below.
//
// Keep the names and texts here: what the writer generates is what the reader
// recognises and leaves out, so a round trip does not bring it back as content.

#include <array>
#include <string>
#include <string_view>

namespace ostrivel::layout {

inline constexpr std::string_view kChatGPTTool = "chatgpt";

// ---- Files -------------------------------------------------------------------

inline constexpr std::string_view kChatGPTInstructionsFile = "CHATGPT-CUSTOM-INSTRUCTIONS.md";
inline constexpr std::string_view kChatGPTMemoryFile = "CHATGPT-MEMORY.md";
inline constexpr std::string_view kChatGPTNotPortedFile = "CHATGPT-NOT-PORTED.md";

// The names the reader tries, in order, directly in the root; the first file
// that can be read and is not empty is the one used.
inline constexpr std::array<std::string_view, 3> kChatGPTInstructionsNames = {
    "chatgpt-custom-instructions.txt", kChatGPTInstructionsFile, "chatgpt-custom-instructions.md"};
inline constexpr std::array<std::string_view, 3> kChatGPTMemoryNames = {
    "chatgpt-memory.txt", kChatGPTMemoryFile, "chatgpt-memory.md"};

// ---- Items the reader gives -----------------------------------------------------

inline constexpr std::string_view kChatGPTAboutID = "chatgpt-about";
inline constexpr std::string_view kChatGPTAboutTitle = "What would you like ChatGPT to know";
inline constexpr std::string_view kChatGPTHowToID = "chatgpt-howto";
inline constexpr std::string_view kChatGPTHowToTitle = "How would you like ChatGPT to respond";
inline constexpr std::string_view kChatGPTMemoryIDPrefix = "mem-chatgpt-";  // + n from 0
inline constexpr std::string_view kChatGPTMemoryType = "user";
inline constexpr std::string_view kChatGPTMemorySource = "chatgpt:memory-export";
// The name of a memory whose first line is empty: + n counted from 1.
inline constexpr std::string_view kChatGPTUnnamedMemory = "ChatGPT memory ";
// Names longer than this many characters are cut and end in "…".
inline constexpr std::size_t kChatGPTMemoryNameChars = 60;

// ChatGPT's own questions, lower-cased, as a person pastes them with the
// answers (matched without regard to case).
inline constexpr std::string_view kChatGPTAboutQuestion = "what would you like chatgpt to know";
inline constexpr std::string_view kChatGPTHowToQuestion = "how would you like chatgpt to respond";

// ---- CHATGPT-CUSTOM-INSTRUCTIONS.md -----------------------------------------------

// The numbered headings that open the two answers.
inline constexpr std::string_view kChatGPTFirstMark = "## 1.";
inline constexpr std::string_view kChatGPTSecondMark = "## 2.";
// The separator of a hand-kept file without headings or questions.
inline constexpr std::string_view kChatGPTSeparator = "\n---\n";
inline constexpr std::string_view kChatGPTFence = "```";

inline constexpr std::string_view kChatGPTInstructionsTitle =
    "# ChatGPT Custom Instructions (paste-ready)";
inline constexpr std::string_view kChatGPTInstructionsIntro =
    "Open ChatGPT → Settings → Personalization → Custom Instructions. Paste each block into its "
    "matching textarea. If either block exceeds the UI character limit, the section below shows "
    "[TRUNCATED] — review what got cut and either shorten manually or accept the truncation.";
inline constexpr std::string_view kChatGPTFirstHeading =
    "## 1. \"What would you like ChatGPT to know about you to provide better responses?\"";
inline constexpr std::string_view kChatGPTSecondHeading =
    "## 2. \"How would you like ChatGPT to respond?\"";

// What the file holds before the first heading, exactly as written.
[[nodiscard]] inline std::string chatgptInstructionsPreamble() {
  std::string out(kChatGPTInstructionsTitle);
  out += "\n\n";
  out += kChatGPTInstructionsIntro;
  out += "\n\n---\n\n";
  return out;
}

// The parts of the first answer, each only when its source is not empty:
// the mission paragraph, the principles list, the memories list.
inline constexpr std::string_view kChatGPTMissionLead = "My mission: ";
inline constexpr std::string_view kChatGPTPrinciplesLead = "My principles:\n";
inline constexpr std::string_view kChatGPTContextLead = "Context about me and my work:\n";
// The part of the second answer that carries the user's voice, after the
// agent's voice.
inline constexpr std::string_view kChatGPTUserVoiceLead =
    "When you draft or reply on my behalf, match this voice:\n\n";

// Each answer fits ChatGPT's text area: at most this many bytes, the marker
// included.
inline constexpr std::size_t kChatGPTAnswerMaxBytes = 1500;
inline constexpr std::string_view kChatGPTTruncatedMarker =
    "[TRUNCATED — source had more content; see CHATGPT-NOT-PORTED.md or import into "
    "Cursor/Claude Code for full fidelity]";

// ---- CHATGPT-MEMORY.md ---------------------------------------------------------

inline constexpr std::string_view kChatGPTMemoryTitle = "# ChatGPT Memory (paste-ready)";
inline constexpr std::string_view kChatGPTMemoryIntro =
    "ChatGPT Memory accepts one free-form fact at a time. Go to Settings → Personalization → "
    "Memory → Manage. Click 'Add new memory' and paste each numbered item below as a separate "
    "entry.";
inline constexpr std::string_view kChatGPTMemoryOrderNote =
    "Items are sorted by confidence descending — paste the high-confidence ones first; review the "
    "low-confidence ones (marked ⚠️) before adding.";

// What the file holds before the first entry, exactly as written.
[[nodiscard]] inline std::string chatgptMemoryPreamble() {
  std::string out(kChatGPTMemoryTitle);
  out += "\n\n";
  out += kChatGPTMemoryIntro;
  out += "\n\n";
  out += kChatGPTMemoryOrderNote;
  out += "\n\n";
  return out;
}

// The heading of entry `n` (from 1), without its name: "## <n>. ". In a file
// that opens with the preamble, only the heading of the next number starts
// an entry, so a body's own numbered lines stay in the body.
[[nodiscard]] inline std::string chatgptMemoryHeadingLead(std::size_t n) {
  return "## " + std::to_string(n) + ". ";
}

// The mark of a memory to review, after its name, and its bounds.
inline constexpr std::string_view kChatGPTReviewMark = " ⚠️ REVIEW";
inline constexpr double kChatGPTReviewBelow = 0.6;
// The lines under an entry's heading, in this order, each only when due:
// the confidence line (lead, the confidence with two decimals, the source
// lead, the memory's source or "unknown", end), then the description line
// (lead, the description on one line, end). The writer also writes an empty
// description line when the body's first line would read as one of them, so
// a body is never taken for either.
inline constexpr std::string_view kChatGPTConfidenceLead = "_confidence ";
inline constexpr std::string_view kChatGPTConfidenceSourceLead = " · source ";
inline constexpr std::string_view kChatGPTUnknownSource = "unknown";
inline constexpr std::string_view kChatGPTDescriptionLead = "_Description: ";
inline constexpr std::string_view kChatGPTLineEnd = "_";
// Memory bodies longer than this many bytes are cut and end in "…".
inline constexpr std::size_t kChatGPTMemoryBodyMaxBytes = 400;
inline constexpr std::string_view kChatGPTEllipsis = "…";

// ---- CHATGPT-NOT-PORTED.md and the import manifest --------------------------------

inline constexpr std::string_view kChatGPTNotPortedHeading = "# What didn't port to ChatGPT";
inline constexpr std::string_view kChatGPTNotPortedLead =
    "ChatGPT's context surface is two short textareas + a free-form memory list. Everything "
    "below is on record for when you're ready to move to a tool with richer primitives (Cursor, "
    "Claude Code, etc.):";
inline constexpr std::string_view kChatGPTSkillsLine =
    " skills — ChatGPT has no skill/invocable-prompt system (use GPTs for that, separate export "
    "path).";
inline constexpr std::string_view kChatGPTAgentsLine =
    " subagents — ChatGPT has no subagent model.";
inline constexpr std::string_view kChatGPTHooksLine = " hooks — ChatGPT has no event system.";
inline constexpr std::string_view kChatGPTMcpLine = " MCP servers — ChatGPT does not support MCP.";
inline constexpr std::string_view kChatGPTInstructionsLine =
    " global instructions — the custom instructions have no place for standing instructions "
    "(and no room for them); carry what matters into the blocks by hand.";

inline constexpr std::array<std::string_view, 4> kChatGPTLimitations = {
    "ChatGPT has NO filesystem or API — all content is paste-only. User must copy-paste each "
    "block into Settings → Personalization.",
    "'What would you like ChatGPT to know' and 'How should ChatGPT respond' are capped at ~1500 "
    "chars each; overflow is marked [TRUNCATED].",
    "ChatGPT memory entries are added one-at-a-time via the UI — no batch import path exists.",
    "Skills, subagents, hooks, and MCP are ALL dropped on ChatGPT import — documented in "
    "CHATGPT-NOT-PORTED.md.",
};

inline constexpr std::string_view kChatGPTSkillsDroppedKind = "skills_dropped";
inline constexpr std::string_view kChatGPTSkillsDroppedReason = "ChatGPT has no skill system";
inline constexpr std::string_view kChatGPTAgentsDroppedKind = "agents_dropped";
inline constexpr std::string_view kChatGPTAgentsDroppedReason = "ChatGPT has no subagent model";
inline constexpr std::string_view kChatGPTHooksDroppedKind = "hooks_dropped";
inline constexpr std::string_view kChatGPTHooksDroppedReason = "ChatGPT has no event system";
inline constexpr std::string_view kChatGPTMcpDroppedKind = "mcp_dropped";
inline constexpr std::string_view kChatGPTMcpDroppedReason = "ChatGPT does not support MCP";

}  // namespace ostrivel::layout
