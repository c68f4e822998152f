#include "reader/identity.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <utility>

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

// The lines of a text given as pieces laid end to end, one at a time and as
// `base::splitNewline` cuts the whole text, without a list of them. Every
// piece but the last is empty or ends in a line feed, so no line spans two.
class PieceLines {
 public:
  explicit PieceLines(std::span<const std::string_view> pieces) : pieces_(pieces) {}

  // The next line in `line`; false after the last one.
  bool next(std::string_view& line) {
    while (!done_) {
      const bool last = index_ + 1 >= pieces_.size();
      const std::string_view piece = pieces_.empty() ? std::string_view() : pieces_[index_];
      if (const std::size_t nl = piece.find('\n', pos_); nl != std::string_view::npos) {
        line = piece.substr(pos_, nl - pos_);
        pos_ = nl + 1;
        return true;
      }
      if (last) {
        line = piece.substr(pos_);
        done_ = true;
        return true;
      }
      ++index_;  // what is left of this piece is empty: its last line goes on in the next
      pos_ = 0;
    }
    return false;
  }

 private:
  std::span<const std::string_view> pieces_;
  std::size_t index_ = 0;
  std::size_t pos_ = 0;
  bool done_ = false;
};

// The section under `heading` (see extractSection), line by line; `done`
// once it has ended.
class SectionScan {
 public:
  explicit SectionScan(std::string_view heading) : heading_(heading) {}

  void feed(std::string_view line, std::string_view trimmed) {
    if (!inside_) {
      inside_ = opensSection(trimmed, heading_);
      return;
    }
    if (trimmed == "---" || trimmed == "***" || trimmed.starts_with('#')) {
      done_ = true;
      return;
    }
    if (!first_) collected_.push_back('\n');
    collected_ += line;
    first_ = false;
  }
  [[nodiscard]] bool done() const { return done_; }
  [[nodiscard]] std::string result() const { return std::string(trimSpace(collected_)); }

 private:
  std::string_view heading_;
  std::string collected_;
  bool inside_ = false;
  bool first_ = true;
  bool done_ = false;
};

// The principles (see extractRules), line by line; it reads to the end.
class RulesScan {
 public:
  void feed(std::string_view trimmed) {
    std::string_view candidate;
    if (trimmed.starts_with(kRulePrefix)) {
      candidate = trimSpace(trimmed.substr(4));  // drops "### ", keeps "Rule "
    } else if (isPrinciplesHeading(trimmed)) {
      inList_ = true;
    } else if (inList_) {
      if (trimmed.starts_with("# ") || trimmed.starts_with("## ")) {
        inList_ = false;
      } else if (trimmed.starts_with("- ")) {
        candidate = trimSpace(trimmed.substr(2));
      }
    }
    if (candidate.empty()) return;
    if (seen_.insert(normalizePrinciple(candidate)).second) rules_.emplace_back(candidate);
  }
  [[nodiscard]] std::vector<std::string> take() { return std::move(rules_); }

 private:
  std::vector<std::string> rules_;
  std::set<std::string> seen_;
  bool inList_ = false;
};

// The identity fields one text gives, each read only when asked for, in one
// pass over its lines.
struct TextIdentity {
  std::optional<SectionScan> mission;
  std::optional<SectionScan> voice;
  std::optional<RulesScan> rules;
  std::optional<SectionScan> userVoice;

  void scan(PieceLines lines) {
    for (std::string_view line; lines.next(line);) {
      const bool sectionsLeft = (mission && !mission->done()) || (voice && !voice->done()) ||
                                (userVoice && !userVoice->done());
      if (!sectionsLeft && !rules) return;
      const std::string_view trimmed = trimSpace(line);
      for (std::optional<SectionScan>* s : {&mission, &voice, &userVoice}) {
        if (*s && !(*s)->done()) (*s)->feed(line, trimmed);
      }
      if (rules) rules->feed(trimmed);
    }
  }
};

// The body of one instruction read as other text: pieces laid end to end.
struct BodyInPieces {
  std::size_t index = 0;
  std::span<const std::string_view> pieces;
};

// `distillIdentity` into `id` and `user`, reading one instruction's body
// from `replaced` when it is given. Only the user's standing instructions
// say who the agent is: an instruction of another scope (a project rule, a
// prompt, the rule file that lists skills and agents) is a text of its own
// subject, whose "## Mission" or "## Principles" are that text's.
// The item sections `items` name are left unread.
void distillInto(const schema::Bundle& bundle, const BodyInPieces* replaced,
                 std::span<const ItemSections> items, schema::Identity& id,
                 schema::UserProfile& user) {
  for (std::size_t i = 0; i < bundle.Instructions.size(); ++i) {
    if (bundle.Instructions[i].Scope != schema::kGlobalScope) continue;
    const std::string_view body = bundle.Instructions[i].Body;
    std::array<std::string_view, 2> around = {body, {}};
    std::span<const std::string_view> pieces(around.data(), 1);
    if (replaced != nullptr && i == replaced->index) {
      pieces = replaced->pieces;
    } else if (const auto it = std::ranges::find(items, i, &ItemSections::index);
               it != items.end() && it->begin < it->end && it->begin < body.size()) {
      around = {body.substr(0, it->begin), body.substr(std::min(it->end, body.size()))};
      pieces = around;
    }
    TextIdentity found;
    if (id.Mission.empty()) found.mission.emplace(kMissionHeading);
    if (id.Voice.empty()) found.voice.emplace(kVoiceHeading);
    if (id.Principles.empty()) found.rules.emplace();
    if (user.Voice.empty()) found.userVoice.emplace(kUserVoiceHeading);
    found.scan(PieceLines(pieces));
    if (found.mission) id.Mission = found.mission->result();
    if (found.voice) id.Voice = found.voice->result();
    if (found.rules) id.Principles = found.rules->take();
    if (found.userVoice) user.Voice = found.userVoice->result();
  }
  for (const schema::Memory& mem : bundle.Memories) {
    const bool voiceName = base::toLowerSimple(mem.Name).find("voice") != std::string::npos;
    if (mem.Type != "user" && !voiceName) continue;
    if (user.Voice.empty() && voiceName) user.Voice = mem.Body;
    if (user.Name.empty()) user.Name = extractName(mem.Body);
  }
}

}  // namespace

std::string extractSection(std::string_view text, std::string_view heading) {
  TextIdentity found;  // any heading goes in the mission's place
  found.mission.emplace(heading);
  found.scan(PieceLines(std::span<const std::string_view>(&text, 1)));
  return found.mission->result();
}

std::vector<std::string> extractRules(std::string_view text) {
  TextIdentity found;
  found.rules.emplace();
  found.scan(PieceLines(std::span<const std::string_view>(&text, 1)));
  return found.rules->take();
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

void distillIdentity(schema::Bundle& bundle, std::span<const ItemSections> items) {
  distillInto(bundle, nullptr, items, bundle.Identity, bundle.User);
}

std::pair<schema::Identity, schema::UserProfile> distillIdentityWithFirstBody(
    const schema::Bundle& bundle, std::span<const std::string_view> firstBody) {
  std::pair<schema::Identity, schema::UserProfile> out;
  const BodyInPieces replaced{0, firstBody};
  distillInto(bundle, &replaced, {}, out.first, out.second);
  return out;
}

}  // namespace ostrivel::reader
