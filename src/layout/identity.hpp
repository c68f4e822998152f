#pragma once

// The identity sections every writer puts into the main instruction file of
// its harness (CLAUDE.md, AGENTS.md, OPENCLAW.md, ...) and identity
// distillation recognises there, so a written harness reads back to the same
// identity: "# Mission" or "## Mission", "How I Operate", "Principles" with
// "- " items, "### Rule " lines and "User voice".

#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::layout {

inline constexpr std::string_view kMissionHeading = "Mission";
inline constexpr std::string_view kVoiceHeading = "How I Operate";
inline constexpr std::string_view kPrinciplesHeading = "Principles";
inline constexpr std::string_view kUserVoiceHeading = "User voice";
inline constexpr std::string_view kRulePrefix = "### Rule ";

// The identity sections as a main instruction file opens with them, each only
// when its text is not empty, texts as they are given: `lead` (the heading
// marker, "# " or "## ") and "Mission", a blank line, the mission, a blank
// line; the same for "How I Operate" with the voice; `lead` and "Principles",
// a blank line, one "- " line per principle and an empty line; `lead` and
// "User voice" with the user's voice. The writers form them here and the
// readers that recognise them again (to take back only the user's text) too.
[[nodiscard]] inline std::string identitySections(std::string_view lead, std::string_view mission,
                                                  std::string_view voice,
                                                  const std::vector<std::string>& principles,
                                                  std::string_view userVoice) {
  std::string out;
  const auto section = [&out, lead](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += lead;
    out += heading;
    out += "\n\n";
    out += text;
    out += "\n\n";
  };
  section(kMissionHeading, mission);
  section(kVoiceHeading, voice);
  if (!principles.empty()) {
    out += lead;
    out += kPrinciplesHeading;
    out += "\n\n";
    for (const std::string& p : principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  section(kUserVoiceHeading, userVoice);
  return out;
}

}  // namespace ostrivel::layout
