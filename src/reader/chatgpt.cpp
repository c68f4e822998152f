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

// Makes `text` what the rules below read, in place: without a leading
// byte-order mark, and with every "\r\n" read as "\n", so a file saved on
// Windows splits as one saved anywhere else.
void normalise(std::string& text) {
  std::size_t to = 0;
  for (std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[to++] = text[i];
  }
  text.resize(to);
}

// Where, at or after `from`, the text lower-cased character by character
// (the simple mapping of base/strings; a byte that is no UTF-8 stays as it
// is) begins with `needle`, a lower-case text: the start of the character
// there in `text`, or npos. Nothing is lower-cased into a copy: an ASCII
// byte that cannot begin the match is passed over as it is.
std::size_t findFolded(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
  const auto asciiLower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  std::string folded;  // one character lower-cased
  const auto foldAt = [&](std::size_t pos) {
    const base::Rune r = base::decodeRune(text, pos);
    folded.clear();
    if (r.valid) {
      base::appendUtf8(folded, base::toLowerRune(r.cp));
    } else {
      folded += text[pos];
    }
    return r.len;
  };
  for (std::size_t pos = from; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80 && asciiLower(text[pos]) != needle.front()) {
      ++pos;
      continue;
    }
    const std::size_t len = foldAt(pos);
    std::size_t matched = 0;
    for (std::size_t at = pos + len;;) {
      const std::size_t n = std::min(folded.size(), needle.size() - matched);
      if (needle.compare(matched, n, folded, 0, n) != 0) break;
      matched += n;
      if (matched == needle.size()) return pos;
      if (at >= text.size()) break;
      at += foldAt(at);
    }
    pos += len;
  }
  return std::string_view::npos;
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
std::vector<std::string> splitAtStarts(std::string_view text, Starts starts, First first,
                                       std::size_t atLeast = 0) {
  std::vector<std::string> out;
  if (atLeast > 0) {
    // Counted first, so that a split that would give fewer items is never
    // made: every start begins one, and so does a first line that is none.
    std::size_t items = 0;
    bool firstLine = true;
    for (const std::string_view line : base::Lines(text)) {
      if (firstLine || starts(base::trimSpace(line))) ++items;
      firstLine = false;
      if (items >= atLeast) break;
    }
    if (items < atLeast) return out;
  }
  // An item is what `first` made of its start line, then its other lines,
  // which stand together in `text` (from `from` to `to`), each with its line
  // feed: made at once in a buffer of its size.
  std::string head;
  std::size_t from = std::string_view::npos;
  std::size_t to = 0;
  bool collected = false;
  const auto finish = [&] {
    std::string item;
    item.reserve(head.size() + (from == std::string_view::npos ? 0 : to - from + 1));
    item += head;
    if (from != std::string_view::npos) {
      item += text.substr(from, to - from);
      item += '\n';
    }
    const std::string_view kept = base::trimSpace(item);
    out.push_back(base::keepPart(std::move(item), kept));
    head.clear();
    from = std::string_view::npos;
  };
  for (const std::string_view line : base::Lines(text)) {
    const std::string_view t = base::trimSpace(line);
    if (starts(t)) {
      if (collected) finish();
      head = first(t);
      head += '\n';
      collected = true;
      continue;
    }
    const auto at = static_cast<std::size_t>(line.data() - text.data());
    if (from == std::string_view::npos) from = at;
    to = at + line.size();
    collected = true;
  }
  if (collected) finish();
  return out;
}

std::vector<std::string> splitBullets(std::string_view text, std::size_t atLeast = 0) {
  return splitAtStarts(
      text, [](std::string_view t) { return t.starts_with("- "); },
      [](std::string_view t) { return std::string(t.substr(2)); }, atLeast);
}

// The non-empty pieces of `text` between empty lines, counted up to `most`.
std::size_t blankLinePieces(std::string_view text, std::size_t most) {
  std::size_t n = 0;
  for (std::size_t pos = 0; n < most;) {
    const std::size_t at = text.find("\n\n", pos);
    if (!base::trimSpace(text.substr(pos, at == std::string_view::npos ? at : at - pos)).empty()) {
      ++n;
    }
    if (at == std::string_view::npos) break;
    pos = at + 2;
  }
  return n;
}

// The items of the trimmed hand-kept memory list `t` when `parseMemoryList`
// finds two or more; none when `t` is one item. A split that would give one
// item is never made.
std::vector<std::string> splitMemoryList(std::string_view t) {
  if (auto items = splitAtStarts(t, looksLikeNumberedStart, stripNumberPrefix, 2); !items.empty()) {
    return items;
  }
  if (auto items = splitBullets(t, 2); !items.empty()) return items;
  if (blankLinePieces(t, 2) >= 2) return splitBlankLines(t);
  return {};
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

// The memory of an item of a hand-kept list, which the caller gives up: its
// first line names it, the rest is its body, cut from the item in place.
void appendMemory(std::string&& item, schema::Bundle& bundle) {
  std::string name = firstLine(item);
  if (name.empty()) name = unnamed(bundle);
  const std::string_view whole = item;
  std::string body = base::keepPart(
      std::move(item), whole.starts_with(name) ? base::trimSpace(whole.substr(name.size())) : whole);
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
      const std::string_view kept = base::trimSpace(body);
      pushMemory(std::move(name), base::keepPart(std::move(body), kept), std::move(description),
                 bundle);
      if (confidence) {
        bundle.Memories.back().Confidence = confidence->first;
        if (confidence->second != kChatGPTUnknownSource) {
          bundle.Memories.back().Source = std::move(confidence->second);
        }
      }
    } else if (std::string before = trimmed(body); !before.empty()) {
      appendMemory(std::move(before), bundle);
    }
    name.clear();
    body.clear();
    description.clear();
    confidence.reset();
  };
  for (const std::string_view line : base::Lines(rest)) {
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

// `extractFencedBlock` as a view into `section`.
std::string_view fencedBlockText(std::string_view section) {
  const std::size_t f = section.find(kChatGPTFence);
  if (f == std::string_view::npos) return base::trimSpace(section);
  const FencedBlock block = fencedBlock(section, f);
  return base::trimSpace(section.substr(block.start, block.stop - block.start));
}

// `splitInstructions` as two views into `text`.
std::pair<std::string_view, std::string_view> instructionParts(std::string_view text) {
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
      return {fencedBlockText(text.substr(p, q - p)), fencedBlockText(text.substr(q))};
    }
  }
  // ChatGPT's own questions.
  if (const std::size_t p = findFolded(text, kChatGPTAboutQuestion, 0); p != std::string::npos) {
    const std::size_t next = p + base::decodeRune(text, p).len;
    if (const std::size_t q = findFolded(text, kChatGPTHowToQuestion, next);
        q != std::string::npos) {
      return {base::trimSpace(text.substr(p, q - p)), base::trimSpace(text.substr(q))};
    }
  }
  // A separator line.
  if (const std::size_t p = text.find(kChatGPTSeparator); p != std::string_view::npos) {
    return {base::trimSpace(text.substr(0, p)),
            base::trimSpace(text.substr(p + kChatGPTSeparator.size()))};
  }
  return {base::trimSpace(text), {}};
}

void readInstructions(const std::string& root, schema::Bundle& bundle) {
  for (const std::string_view name : kChatGPTInstructionsNames) {
    auto raw = readOptionalHarnessFile(base::joinPath(root, name),
                                       SkipNotes::unreadableOnly(bundle.Warnings));
    if (!raw || raw->empty()) continue;
    std::string text = std::move(*raw);
    normalise(text);
    const auto [firstPart, secondPart] = instructionParts(text);
    // The writer's own file: what its answers were made of comes back as
    // the identity it was made from, not as instructions of its own.
    const bool own = text.starts_with(chatgptInstructionsPreamble());
    const std::optional<OwnFirstAnswer> ownFirst =
        own ? ownFirstAnswer(firstPart) : std::optional<OwnFirstAnswer>();
    // The longer answer keeps the file's buffer, cut down in place.
    std::string first;
    std::string second;
    if (firstPart.size() >= secondPart.size()) {
      second = std::string(secondPart);
      first = base::keepPart(std::move(text), firstPart);
    } else {
      first = std::string(firstPart);
      second = base::keepPart(std::move(text), secondPart);
    }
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
    std::string text = std::move(*raw);
    normalise(text);
    if (const std::string preamble = chatgptMemoryPreamble(); text.starts_with(preamble)) {
      appendOwnEntries(std::string_view(text).substr(preamble.size()), bundle);
      return;
    }
    std::vector<std::string> items = splitMemoryList(base::trimSpace(text));
    if (items.empty()) {
      // One item: the file's text is it, trimmed in place.
      const std::string_view whole = base::trimSpace(text);
      if (!whole.empty()) appendMemory(base::keepPart(std::move(text), whole), bundle);
      return;
    }
    text = std::string();
    for (std::string& item : items) appendMemory(std::move(item), bundle);
    return;
  }
}

}  // namespace

std::pair<std::string, std::string> splitInstructions(std::string_view text) {
  const auto [first, second] = instructionParts(text);
  return {std::string(first), std::string(second)};
}

std::string extractFencedBlock(std::string_view section) {
  return std::string(fencedBlockText(section));
}

std::vector<std::string> parseMemoryList(std::string_view text) {
  const std::string_view t = base::trimSpace(text);
  if (t.empty()) return {};
  std::vector<std::string> items = splitMemoryList(t);
  if (items.empty()) items.emplace_back(t);
  return items;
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

namespace {

Result<schema::Bundle> readChatGPTHome(const std::string& root) {
  TRY_ASSIGN(std::string abs, absRoot(root));
  schema::Bundle bundle = startBundle(std::string(kChatGPTTool), abs);
  chatgpt::readInstructions(abs, bundle);
  chatgpt::readMemories(abs, bundle);
  finishBundle(bundle);
  return bundle;
}

}  // namespace

Result<schema::Bundle> ReadChatGPT(const std::string& root) {
  return readWhole([&] { return readChatGPTHome(root); });
}

}  // namespace ostrivel::reader
