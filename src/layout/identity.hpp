#pragma once

// The identity sections every writer puts into the main instruction file of
// its harness (CLAUDE.md, AGENTS.md, OPENCLAW.md, ...) and identity
// distillation recognises there, so a written harness reads back to the same
// identity: "# Mission" or "## Mission", "How I Operate", "Principles" with
// "- " items, "### Rule " lines and "User voice".

#include <string_view>

namespace ostrivel::layout {

inline constexpr std::string_view kMissionHeading = "Mission";
inline constexpr std::string_view kVoiceHeading = "How I Operate";
inline constexpr std::string_view kPrinciplesHeading = "Principles";
inline constexpr std::string_view kUserVoiceHeading = "User voice";
inline constexpr std::string_view kRulePrefix = "### Rule ";

}  // namespace ostrivel::layout
