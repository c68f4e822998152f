#include "reader/identity.hpp"

#include <array>
#include <set>

#include "base/strings.hpp"

namespace ostrivel::reader {

namespace {

using base::trimSpace;

// `line` (already trimmed) opens the section `heading`.
bool opensSection(std::string_view line, std::string_view heading) {
  for (std::string_view marker : {std::string_view("## "), std::string_view("# ")}) {
    if (line.starts_with(marker) && line.substr(marker.size()).starts_with(heading)) return true;
  }
  return false;
}

// Exactly "# Principles" or "## Principles"; more text after the word does not count.
bool isPrinciplesHeading(std::string_view line) {
  for (std::string_view marker : {std::string_view("## "), std::string_view("# ")}) {
    if (line.starts_with(marker) && line.substr(marker.size()) == kPrinciplesHeading) return true;
  }
  return false;
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// The first position of `needle` (lower-case ASCII) in `hay`, ignoring ASCII
// case; npos when absent. Searching the given text itself keeps positions
// exact whatever non-ASCII letters come before.
std::size_t findAsciiFold(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && asciiLower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::string extractSection(std::string_view text, std::string_view heading) {
  std::string collected;
  bool inside = false;
  bool first = true;
  for (std::string_view line : base::splitNewline(text)) {
    const std::string_view trimmed = trimSpace(line);
    if (!inside) {
      inside = opensSection(trimmed, heading);
      continue;
    }
    if (trimmed == "---" || trimmed == "***" || trimmed.starts_with('#')) break;
    if (!first) collected.push_back('\n');
    collected += line;
    first = false;
  }
  return std::string(trimSpace(collected));
}

std::vector<std::string> extractRules(std::string_view text) {
  std::vector<std::string> rules;
  std::set<std::string> seen;
  bool inList = false;
  for (std::string_view line : base::splitNewline(text)) {
    const std::string_view trimmed = trimSpace(line);
    std::string_view candidate;
    if (trimmed.starts_with(kRulePrefix)) {
      candidate = trimSpace(trimmed.substr(4));  // drops "### ", keeps "Rule "
    } else if (isPrinciplesHeading(trimmed)) {
      inList = true;
    } else if (inList) {
      if (trimmed.starts_with("# ") || trimmed.starts_with("## ")) {
        inList = false;
      } else if (trimmed.starts_with("- ")) {
        candidate = trimSpace(trimmed.substr(2));
      }
    }
    if (candidate.empty()) continue;
    if (seen.insert(normalizePrinciple(candidate)).second) rules.emplace_back(candidate);
  }
  return rules;
}

std::string normalizePrinciple(std::string_view text) {
  std::string lowered = base::toLowerSimple(trimSpace(text));
  const std::string_view s = lowered;
  if (s.starts_with("rule ")) {
    std::size_t i = 5;
    while (i < s.size() && isAsciiDigit(s[i])) ++i;
    if (i > 5 && i < s.size() && (s[i] == ' ' || s[i] == '.' || s[i] == ':')) {
      return std::string(trimSpace(s.substr(i + 1)));
    }
  }
  return lowered;
}

std::string extractName(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kPhrases = {"called ", "named ", "name is ",
                                                               "i am "};
  for (std::string_view phrase : kPhrases) {
    const std::size_t at = findAsciiFold(text, phrase);
    if (at == std::string_view::npos || at == 0) continue;
    const std::string_view rest = text.substr(at + phrase.size());
    const std::size_t end = rest.find_first_of(" .,;\n");
    if (end == std::string_view::npos || end < 1 || end > 39) continue;
    return std::string(base::trimChars(rest.substr(0, end), "\"'"));
  }
  return "";
}

void distillIdentity(schema::Bundle& bundle) {
  schema::Identity& id = bundle.Identity;
  schema::UserProfile& user = bundle.User;
  for (const schema::Instruction& ins : bundle.Instructions) {
    if (id.Mission.empty()) id.Mission = extractSection(ins.Body, kMissionHeading);
    if (id.Voice.empty()) id.Voice = extractSection(ins.Body, kVoiceHeading);
    if (id.Principles.empty()) id.Principles = extractRules(ins.Body);
    if (user.Voice.empty()) user.Voice = extractSection(ins.Body, kUserVoiceHeading);
  }
  for (const schema::Memory& mem : bundle.Memories) {
    const bool voiceName = base::toLowerSimple(mem.Name).find("voice") != std::string::npos;
    if (mem.Type != "user" && !voiceName) continue;
    if (user.Voice.empty() && voiceName) user.Voice = mem.Body;
    if (user.Name.empty()) user.Name = extractName(mem.Body);
  }
}

}  // namespace ostrivel::reader
