#include "reader/chatgpt.hpp"

#include <charconv>
#include <optional>
#include <system_error>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/chatgpt.hpp"
#include "reader/files.hpp"
#include "reader/frame.hpp"

namespace ostrivel::reader {

using namespace ostrivel::layout;

namespace chatgpt {
namespace {

std::string trimmed(std::string_view text) {
  return std::string(base::trimSpace(text));
}

// The text as the rules below read it: without a leading byte-order mark,
// and with every "\r\n" read as "\n", so a file saved on Windows splits as
// one saved anywhere else.
std::string normalised(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// `text` lower-cased character by character (the simple mapping of
// base/strings), with the position in `text` of each byte of the result, so
// that a match in the lower-cased text can be taken in the text as given.
struct Folded {
  std::string text;
  std::vector<std::size_t> at;  // at[i]: where the character of byte i starts in the original
};

Folded folded(std::string_view text) {
  Folded f;
  f.text.reserve(text.size());
  f.at.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Rune r = base::decodeRune(text, pos);
    const std::size_t before = f.text.size();
    if (r.valid) {
      base::appendUtf8(f.text, base::toLowerRune(r.cp));
    } else {
      f.text += text[pos];
    }
    f.at.insert(f.at.end(), f.text.size() - before, pos);
    pos += r.len;
  }
  f.at.push_back(text.size());
  return f;
}

// The number of leading ASCII digits of `t` followed by a list marker ("."
// or ")", then white space or the end), or 0 when `t` does not begin with one.
std::size_t markerDigits(std::string_view t) {
  std::size_t d = 0;
  while (d < t.size() && t[d] >= '0' && t[d] <= '9') ++d;
  if (d == 0 || d > 9 || d >= t.size() || (t[d] != '.' && t[d] != ')')) return 0;
  if (d + 1 < t.size() && t[d + 1] != ' ' && t[d + 1] != '\t') return 0;
  return d;
}

std::string_view withoutHeadingMarks(std::string_view t) {
  if (t.starts_with("## ")) t.remove_prefix(3);
  if (t.starts_with("# ")) t.remove_prefix(2);
  return t;
}

// The fenced block whose opening run of backticks starts at `f`: its
// content runs from after the rest of the opening line (directly after the
// run when no line feed follows) to the first line that is a run of at least
// as many backticks alone, else to the next run of that many backticks
// anywhere, else to the end; `end` is past the closing fence.
struct FencedBlock {
  std::size_t start = 0;
  std::size_t stop = 0;
  std::size_t end = 0;
};

FencedBlock fencedBlock(std::string_view text, std::size_t f) {
  std::size_t n = 0;
  while (f + n < text.size() && text[f + n] == '`') ++n;
  const std::size_t lf = text.find('\n', f + n);
  FencedBlock b;
  b.start = lf == std::string_view::npos ? f + n : lf + 1;
  for (std::size_t at = b.start; at < text.size();) {
    const std::size_t eol = text.find('\n', at);
    const std::string_view line = base::trimSpace(
        text.substr(at, eol == std::string_view::npos ? std::string_view::npos : eol - at));
    if (line.size() >= n && line.find_first_not_of('`') == std::string_view::npos) {
      b.stop = at;
      b.end = eol == std::string_view::npos ? text.size() : eol;
      return b;
    }
    if (eol == std::string_view::npos) break;
    at = eol + 1;
  }
  const std::size_t close = text.find(std::string(n, '`'), b.start);
  b.stop = close == std::string_view::npos ? text.size() : close;
  b.end = close == std::string_view::npos ? text.size() : close + n;
  return b;
}

// Walks the lines of `text` and starts a new item at each line `starts`
// accepts, with what `first` makes of that line; other lines are added as
// they stand. Lines before the first start form an item of their own.
template <class Starts, class First>
std::vector<std::string> splitAtStarts(std::string_view text, Starts starts, First first) {
  std::vector<std::string> out;
  std::string current;
  bool collected = false;
  for (const std::string_view line : base::splitNewline(text)) {
    const std::string_view t = base::trimSpace(line);
    if (starts(t)) {
      if (collected) out.push_back(trimmed(current));
      current = first(t);
      current += '\n';
      collected = true;
      continue;
    }
    current += line;
    current += '\n';
    collected = true;
  }
  if (collected) out.push_back(trimmed(current));
  return out;
}

std::vector<std::string> splitBullets(std::string_view text) {
  return splitAtStarts(
      text, [](std::string_view t) { return t.starts_with("- "); },
      [](std::string_view t) { return std::string(t.substr(2)); });
}

std::string firstLine(std::string_view text) {
  const std::string_view t = base::trimSpace(text);
  const std::size_t lf = t.find('\n');
  return lf == std::string_view::npos ? std::string(t) : trimmed(t.substr(0, lf));
}

void pushMemory(std::string name, std::string body, std::string description,
                schema::Bundle& bundle) {
  schema::Memory m;
  m.ID = std::string(kChatGPTMemoryIDPrefix) + std::to_string(bundle.Memories.size());
  m.Name = firstN(name, kChatGPTMemoryNameChars);
  m.Description = std::move(description);
  m.Type = std::string(kChatGPTMemoryType);
  m.Body = std::move(body);
  m.Source = std::string(kChatGPTMemorySource);
  bundle.Memories.push_back(std::move(m));
}

std::string unnamed(const schema::Bundle& bundle) {
  return std::string(kChatGPTUnnamedMemory) + std::to_string(bundle.Memories.size() + 1);
}

// The memory of an item of a hand-kept list: its first line names it, the
// rest is its body.
void appendMemory(std::string_view item, schema::Bundle& bundle) {
  std::string name = firstLine(item);
  if (name.empty()) name = unnamed(bundle);
  std::string body = item.starts_with(name) ? trimmed(item.substr(name.size())) : std::string(item);
  pushMemory(std::move(name), std::move(body), "", bundle);
}

// The description held by the line `t` under an entry's heading, or nullopt
// when `t` is not the writer's description line.
std::optional<std::string> descriptionOf(std::string_view t) {
  if (!t.starts_with(kChatGPTDescriptionLead) ||
      t.size() < kChatGPTDescriptionLead.size() + kChatGPTLineEnd.size() ||
      !t.ends_with(kChatGPTLineEnd)) {
    return std::nullopt;
  }
  t.remove_prefix(kChatGPTDescriptionLead.size());
  t.remove_suffix(kChatGPTLineEnd.size());
  return std::string(t);
}

// The confidence and source held by the line `t` under an entry's heading,
// or nullopt when `t` is not the writer's confidence line or shows no
// confidence above 0 (that line then stays in the body, where the writer
// puts it back the same).
std::optional<std::pair<double, std::string>> confidenceOf(std::string_view t) {
  if (!t.starts_with(kChatGPTConfidenceLead) || !t.ends_with(kChatGPTLineEnd)) return std::nullopt;
  t.remove_prefix(kChatGPTConfidenceLead.size());
  const std::size_t lead = t.find(kChatGPTConfidenceSourceLead);
  if (lead == std::string_view::npos ||
      t.size() < lead + kChatGPTConfidenceSourceLead.size() + kChatGPTLineEnd.size()) {
    return std::nullopt;
  }
  const std::string_view number = t.substr(0, lead);
  const std::size_t dot = number.find('.');
  if (dot == std::string_view::npos || dot == 0 || number.size() != dot + 3 ||
      number.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::nullopt;
  }
  double value = 0;
  if (const auto r = std::from_chars(number.data(), number.data() + number.size(), value);
      r.ec != std::errc() || r.ptr != number.data() + number.size() || !(value > 0)) {
    return std::nullopt;
  }
  std::string_view source = t.substr(lead + kChatGPTConfidenceSourceLead.size());
  source.remove_suffix(kChatGPTLineEnd.size());
  return std::pair{value, std::string(source)};
}

// The entries of a memory file the writer wrote, after its preamble: each
// starts at the heading of the next number ("## 1. ", then "## 2. ", ...),
// so a numbered line inside a body stays in the body. The confidence line
// and the description line under a heading give back the memory's
// confidence, source and description (and the review mark after the name
// is the writer's, not the name's). Text before the first heading is an
// item of its own.
void appendOwnEntries(std::string_view rest, schema::Bundle& bundle) {
  std::size_t next = 1;
  std::string name;
  std::string body;
  std::string description;
  std::optional<std::pair<double, std::string>> confidence;
  bool inEntry = false;
  enum class Under { kBody, kHeading, kConfidence } under = Under::kBody;
  const auto close = [&] {
    if (inEntry) {
      if (confidence && confidence->first < kChatGPTReviewBelow) {
        if (name.ends_with(kChatGPTReviewMark)) {
          name.resize(name.size() - kChatGPTReviewMark.size());
        } else if (name == base::trimSpace(kChatGPTReviewMark)) {
          name.clear();
        }
      }
      if (name.empty()) name = unnamed(bundle);
      pushMemory(std::move(name), trimmed(body), std::move(description), bundle);
      if (confidence) {
        bundle.Memories.back().Confidence = confidence->first;
        if (confidence->second != kChatGPTUnknownSource) {
          bundle.Memories.back().Source = std::move(confidence->second);
        }
      }
    } else if (const std::string before = trimmed(body); !before.empty()) {
      appendMemory(before, bundle);
    }
    name.clear();
    body.clear();
    description.clear();
    confidence.reset();
  };
  for (const std::string_view line : base::splitNewline(rest)) {
    const std::string_view t = base::trimSpace(line);
    const std::string lead = chatgptMemoryHeadingLead(next);
    if (t.starts_with(lead) || t == base::trimSpace(lead)) {
      close();
      inEntry = true;
      under = Under::kHeading;
      ++next;
      name = stripNumberPrefix(t);
      continue;
    }
    if (under == Under::kHeading) {
      if ((confidence = confidenceOf(t))) {
        under = Under::kConfidence;
        continue;
      }
    }
    if (under == Under::kConfidence && t.empty()) continue;
    if (under != Under::kBody) {
      under = Under::kBody;
      if (auto d = descriptionOf(t)) {
        description = std::move(*d);
        continue;
      }
    }
    body += line;
    body += '\n';
  }
  close();
}

// What the writer's first answer holds when it holds nothing else: the
// mission paragraph, the principles list and the memories list, each
// optional, in this order.
struct OwnFirstAnswer {
  std::string mission;
  std::vector<std::string> principles;
};

std::optional<OwnFirstAnswer> ownFirstAnswer(std::string_view a) {
  // An answer cut short is kept whole, its marker with it.
  if (a.ends_with(kChatGPTTruncatedMarker)) return std::nullopt;
  OwnFirstAnswer out;
  bool any = false;
  if (a.starts_with(kChatGPTMissionLead)) {
    std::size_t end = a.size();
    for (const std::string_view lead : {kChatGPTPrinciplesLead, kChatGPTContextLead}) {
      const std::size_t at = a.find("\n\n" + std::string(lead));
      if (at != std::string_view::npos && at < end) end = at;
    }
    out.mission = trimmed(a.substr(kChatGPTMissionLead.size(), end - kChatGPTMissionLead.size()));
    a.remove_prefix(end == a.size() ? end : end + 2);
    any = true;
  }
  // The lines of a "- " list up to a blank line or the end; false when a
  // line of it is no list line.
  const auto list = [&a](std::vector<std::string>* items) {
    while (!a.empty() && a.front() != '\n') {
      const std::size_t lf = a.find('\n');
      std::string_view line = a.substr(0, lf);
      // An empty item's "- " lost its blank when the answer was trimmed.
      if (line != "-" && !line.starts_with("- ")) return false;
      line.remove_prefix(line.size() < 2 ? line.size() : 2);
      if (items != nullptr) items->emplace_back(line);
      a.remove_prefix(lf == std::string_view::npos ? a.size() : lf + 1);
    }
    if (!a.empty()) a.remove_prefix(1);
    return true;
  };
  if (a.starts_with(kChatGPTPrinciplesLead)) {
    a.remove_prefix(kChatGPTPrinciplesLead.size());
    if (!list(&out.principles)) return std::nullopt;
    any = true;
  }
  if (a.starts_with(kChatGPTContextLead)) {
    a.remove_prefix(kChatGPTContextLead.size());
    if (!list(nullptr)) return std::nullopt;
    any = true;
  }
  if (!any || !base::trimSpace(a).empty()) return std::nullopt;
  return out;
}

void readInstructions(const std::string& root, schema::Bundle& bundle) {
  for (const std::string_view name : kChatGPTInstructionsNames) {
    auto raw = readOptionalHarnessFile(base::joinPath(root, name),
                                       SkipNotes::unreadableOnly(bundle.Warnings));
    if (!raw || raw->empty()) continue;
    const std::string text = normalised(*raw);
    auto [first, second] = splitInstructions(text);
    // The writer's own file: what its answers were made of comes back as
    // the identity it was made from, not as instructions of its own.
    const bool own = text.starts_with(chatgptInstructionsPreamble());
    const std::optional<OwnFirstAnswer> ownFirst =
        own ? ownFirstAnswer(first) : std::optional<OwnFirstAnswer>();
    if (ownFirst) {
      bundle.Identity.Mission = ownFirst->mission;
      bundle.Identity.Principles = ownFirst->principles;
    } else if (!first.empty()) {
      bundle.Instructions.push_back({std::string(kChatGPTAboutID), "global",
                                     std::string(kChatGPTAboutTitle), std::move(first),
                                     std::string(name)});
    }
    if (second.empty()) return;
    if (own) {
      std::string_view voice = second;
      std::string_view userVoice;
      std::size_t at = 0;
      std::size_t skip = kChatGPTUserVoiceLead.size();
      if (!second.starts_with(kChatGPTUserVoiceLead)) {
        at = second.find("\n\n" + std::string(kChatGPTUserVoiceLead));
        skip += 2;
      }
      if (at != std::string::npos) {
        voice = std::string_view(second).substr(0, at);
        userVoice = std::string_view(second).substr(at + skip);
      }
      bundle.Identity.Voice = trimmed(voice);
      bundle.User.Voice = trimmed(userVoice);
      return;
    }
    bundle.Identity.Voice = second;
    bundle.Instructions.push_back({std::string(kChatGPTHowToID), "global",
                                   std::string(kChatGPTHowToTitle), std::move(second),
                                   std::string(name)});
    return;
  }
}

void readMemories(const std::string& root, schema::Bundle& bundle) {
  for (const std::string_view name : kChatGPTMemoryNames) {
    auto raw = readOptionalHarnessFile(base::joinPath(root, name),
                                       SkipNotes::unreadableOnly(bundle.Warnings));
    if (!raw || raw->empty()) continue;
    const std::string text = normalised(*raw);
    if (const std::string preamble = chatgptMemoryPreamble(); text.starts_with(preamble)) {
      appendOwnEntries(std::string_view(text).substr(preamble.size()), bundle);
      return;
    }
    for (const std::string& item : parseMemoryList(text)) appendMemory(item, bundle);
    return;
  }
}

}  // namespace

std::pair<std::string, std::string> splitInstructions(std::string_view text) {
  // The writer's numbered headings. The second heading is looked for after
  // the first answer's fenced block, so an answer that mentions "## 2." is
  // not cut there.
  if (const std::size_t p = text.find(kChatGPTFirstMark);
      p != std::string_view::npos && text.find(kChatGPTSecondMark) != std::string_view::npos) {
    if (std::size_t q = text.find(kChatGPTSecondMark, p); q != std::string_view::npos) {
      if (const std::size_t f = text.find(kChatGPTFence, p); f < q) {
        const FencedBlock block = fencedBlock(text, f);
        if (const std::size_t after = text.find(kChatGPTSecondMark, block.end);
            after != std::string_view::npos) {
          q = after;
        }
      }
      return {extractFencedBlock(text.substr(p, q - p)), extractFencedBlock(text.substr(q))};
    }
  }
  // ChatGPT's own questions.
  const Folded f = folded(text);
  if (const std::size_t p = f.text.find(kChatGPTAboutQuestion); p != std::string::npos) {
    if (const std::size_t q = f.text.find(kChatGPTHowToQuestion, p + 1); q != std::string::npos) {
      const std::size_t from = f.at[p];
      const std::size_t to = f.at[q];
      return {trimmed(text.substr(from, to - from)), trimmed(text.substr(to))};
    }
  }
  // A separator line.
  if (const std::size_t p = text.find(kChatGPTSeparator); p != std::string_view::npos) {
    return {trimmed(text.substr(0, p)), trimmed(text.substr(p + kChatGPTSeparator.size()))};
  }
  return {trimmed(text), ""};
}

std::string extractFencedBlock(std::string_view section) {
  const std::size_t f = section.find(kChatGPTFence);
  if (f == std::string_view::npos) return trimmed(section);
  const FencedBlock block = fencedBlock(section, f);
  return trimmed(section.substr(block.start, block.stop - block.start));
}

std::vector<std::string> parseMemoryList(std::string_view text) {
  const std::string_view t = base::trimSpace(text);
  if (t.empty()) return {};
  if (auto items = splitNumbered(t); items.size() >= 2) return items;
  if (auto items = splitBullets(t); items.size() >= 2) return items;
  if (auto items = splitBlankLines(t); items.size() >= 2) return items;
  return {std::string(t)};
}

std::vector<std::string> splitNumbered(std::string_view text) {
  return splitAtStarts(text, looksLikeNumberedStart, stripNumberPrefix);
}

bool looksLikeNumberedStart(std::string_view line) {
  return markerDigits(withoutHeadingMarks(base::trimSpace(line))) > 0;
}

std::string stripNumberPrefix(std::string_view line) {
  const std::string_view t = withoutHeadingMarks(base::trimSpace(line));
  const std::size_t d = markerDigits(t);
  return d == 0 ? std::string(t) : trimmed(t.substr(d + 1));
}

std::vector<std::string> splitBlankLines(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0;;) {
    const std::size_t at = text.find("\n\n", pos);
    const std::string_view piece = base::trimSpace(
        text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return out;
}

std::string firstN(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < text.size(); ++chars) {
    if (chars == n) return std::string(text.substr(0, pos)) + std::string(kChatGPTEllipsis);
    pos += base::decodeRune(text, pos).len;
  }
  return std::string(text);
}

}  // namespace chatgpt

Result<schema::Bundle> ReadChatGPT(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kChatGPTTool), abs);
  chatgpt::readInstructions(abs, bundle);
  chatgpt::readMemories(abs, bundle);
  finishBundle(bundle);
  return bundle;
}

}  // namespace ostrivel::reader
