#include "secrets/scanner.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "secrets/gates.hpp"
#include "secrets/literal_index.hpp"
#include "secrets/rules.hpp"
#include "secrets/secret_text.hpp"
#include "secrets/value.hpp"

namespace ostrivel::secrets {
namespace {

char lowerByte(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::vector<std::string_view> splitKeywords(std::string_view keywords) {
  std::vector<std::string_view> out;
  while (!keywords.empty()) {
    const std::size_t bar = keywords.find('|');
    const std::string_view word = keywords.substr(0, bar);
    if (!word.empty()) out.push_back(word);
    if (bar == std::string_view::npos) break;
    keywords.remove_prefix(bar + 1);
  }
  return out;
}

// Whether `lowerWord` stands in `text` between `from` and `to`, in any case.
bool holdsWord(std::string_view text, std::size_t from, std::size_t to,
               std::string_view lowerWord) {
  if (to < from || to - from < lowerWord.size()) return false;
  for (std::size_t i = from; i + lowerWord.size() <= to; ++i) {
    std::size_t k = 0;
    while (k < lowerWord.size() && lowerByte(text[i + k]) == lowerWord[k]) ++k;
    if (k == lowerWord.size()) return true;
  }
  return false;
}

std::string_view group(const std::vector<re2::StringPiece>& groups, int index) {
  if (index <= 0 || groups[static_cast<std::size_t>(index)].data() == nullptr) return {};
  const re2::StringPiece& g = groups[static_cast<std::size_t>(index)];
  return {g.data(), g.size()};
}

bool took(const std::vector<re2::StringPiece>& groups, int index) {
  return index > 0 && groups[static_cast<std::size_t>(index)].data() != nullptr;
}

// Whether `name` (a part of `text`) is a branch of a conditional
// expression, "cond ? \"pass\" : \"fail\"": a question mark before it, and
// a quote or blanks between (a URL's "?token=" is a query).
bool afterQuestionMark(std::string_view text, std::string_view name) {
  if (name.data() == nullptr) return false;
  const auto start = static_cast<std::size_t>(name.data() - text.data());
  std::size_t at = start;
  if (at > 0 && (text[at - 1] == '"' || text[at - 1] == '\'')) --at;
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  return at > 0 && at < start && text[at - 1] == '?';
}

}  // namespace

// From this many rows of credential names to run on a text, their set tells
// first which of them match at all.
constexpr std::ptrdiff_t kSetFrom = 3;
// A list of rows wanted this often gets its own set, used on texts of this
// many bytes; this many lists at most, each set given this much memory for
// its states.
constexpr int kSetAfterUses = 32;
constexpr std::size_t kSetTextBytes = 256;
constexpr std::size_t kSetsKept = 8;
constexpr std::int64_t kSetMemory = std::int64_t{32} << 20;

struct Scanner::Impl {
  struct Compiled {
    const Rule* rule = nullptr;
    std::vector<std::string_view> keywords;
    std::vector<std::size_t> keywordNumbers;  // ascending
    // The rows of the same keywords and gate pass or fail together: the
    // number of their group, counted from 0, for a row with a gate that
    // reads the keywords' places.
    std::size_t gateGroup = 0;
    // The pattern and its groups, compiled on the row's first use: a run
    // reads most texts with a few rows only, and compiling them all would
    // take longer than many a run.
    mutable std::once_flag compiled;
    mutable std::unique_ptr<RE2> re;
    mutable int secretGroup = 0;
    mutable int nameGroup = 0;
    mutable int literalGroup = 0;
    mutable int codeGroup = 0;
    mutable int groups = 0;

    void compile() const;
  };
  std::deque<Compiled> rules;
  // Every keyword of every rule, once, and the rules that name it.
  // One pass over a text tells which keywords stand in it: a set of
  // patterns of the same words is several times slower.
  secrets::LiteralIndex keywordIndex;
  std::vector<std::string_view> keywordWords;  // by number
  std::vector<std::vector<std::size_t>> rulesOfKeyword;
  // The gate of each group of rows (`Compiled::gateGroup`), and for each
  // keyword the groups of the rows that name it, a bit each.
  std::vector<Gate> gateOfGroup;
  std::vector<std::uint64_t> groupsOfKeyword;
  // By keyword: whether every row that names it has a gate, and the gates
  // that read the whole text among them, a bit each (by their values).
  std::vector<bool> allGated;
  std::vector<std::uint32_t> textGatesOfKeyword;
  // By keyword: for one whose every row has a gate that `GateReader::
  // passesNear` tells and none reads the whole text, the bits of those
  // gates; 0 for any other.
  std::vector<GateReader::NearBits> nearOfKeyword;
  // The patterns of the rows from `firstNamed` on (the values given to
  // credential names), by their place after it: a text in which a
  // credential word stands (as in prose) wants all of them, and is read
  // once by the set; only the rows that match somewhere run to find their
  // matches. Null when the set cannot be built.
  // Built on first use.
  const RE2::Set* namedSet() const;
  mutable std::once_flag namedBuilt;
  mutable std::unique_ptr<RE2::Set> namedPatterns;
  std::size_t firstNamed = 0;

  // Without `gated`, the rows run whatever their gates say.
  void scan(std::string_view text, std::vector<Finding>& out, bool gated = true) const;
  // The same with the places of the keywords in `text` known.
  void scanKnown(std::string_view text, std::span<const KeywordAt> places,
                 std::vector<Finding>& out, bool gated = true) const;
  // Drops from `wanted` the rows whose gate no place of their keywords in
  // `text` passes (`places`, in text order): they would find nothing.
  void gate(std::string_view text, std::span<const KeywordAt> places,
            std::vector<std::size_t>& wanted) const;
  // The rows of `wanted` (ascending, each once) over `text`, those that no
  // set rules out ...
  void runRows(std::string_view text, std::vector<std::size_t>& wanted,
               std::vector<Finding>& out) const;
  // ... and every one of them.
  void runEach(std::string_view text, const std::vector<std::size_t>& wanted,
               std::vector<Finding>& out) const;

  // The rows that texts want together (by the keywords in them) recur from
  // text to text: once a list of rows has been wanted often, the set of
  // their patterns is built, and a long text that wants them is read once
  // by it. Kept for the process; a few lists only.
  struct WantedSet {
    int uses = 0;
    bool built = false;
    std::unique_ptr<RE2::Set> set;  // null until built, or when it cannot be
  };
  mutable std::mutex setsMutex;
  mutable std::map<std::vector<std::size_t>, WantedSet> sets;
  // The set of `wanted`, once there is one.
  const RE2::Set* setOf(const std::vector<std::size_t>& wanted) const;
  // `find` after the first pass over `text` gave `out`.
  void findInEscapes(std::string_view text, std::vector<Finding>& out, bool gated = true) const;
  std::string redactFound(std::string_view text, const std::vector<Finding>& found,
                          std::vector<secrets::SecretHit>& hits, const Accept& accept) const;
  bool accepts(const Compiled& c, std::string_view text, std::size_t start,
               const std::vector<re2::StringPiece>& groups, std::string_view secret) const;
};

Scanner::Scanner() : impl_(std::make_unique<Impl>()) {}
Scanner::Scanner(Scanner&&) noexcept = default;
Scanner& Scanner::operator=(Scanner&&) noexcept = default;
Scanner::~Scanner() = default;

const Scanner& Scanner::shared() {
  static const Scanner scanner = [] {
    Scanner s;
    std::map<std::string_view, std::size_t> keywordNumber;
    for (const std::span<const Rule> table : {formatRules(), namedRules()}) {
      for (const Rule& rule : table) {
        const std::size_t index = s.impl_->rules.size();
        Impl::Compiled& c = s.impl_->rules.emplace_back();
        c.rule = &rule;
        c.keywords = splitKeywords(rule.keywords);
        for (const std::string_view word : c.keywords) {
          auto [it, fresh] = keywordNumber.try_emplace(word, 0);
          if (fresh) {
            it->second = s.impl_->keywordIndex.add(word);
            s.impl_->keywordWords.push_back(word);
            s.impl_->rulesOfKeyword.emplace_back();
          }
          auto& owners = s.impl_->rulesOfKeyword[it->second];
          if (owners.empty() || owners.back() != index) owners.push_back(index);
          c.keywordNumbers.push_back(it->second);
        }
        std::sort(c.keywordNumbers.begin(), c.keywordNumbers.end());
        c.keywordNumbers.erase(std::unique(c.keywordNumbers.begin(), c.keywordNumbers.end()),
                               c.keywordNumbers.end());
      }
    }
    s.impl_->firstNamed = formatRules().size();
    std::map<std::pair<std::vector<std::size_t>, Gate>, std::size_t> groups;
    for (Impl::Compiled& c : s.impl_->rules) {
      if (c.rule->gate == Gate::kNone || readsText(c.rule->gate)) continue;
      const std::size_t next = groups.size();
      c.gateGroup =
          groups.try_emplace(std::pair{c.keywordNumbers, c.rule->gate}, next).first->second;
    }
    // Groups fit the bits of a mask.
    if (groups.size() > 64) std::abort();
    s.impl_->gateOfGroup.resize(groups.size());
    for (const auto& [key, group] : groups) s.impl_->gateOfGroup[group] = key.second;
    s.impl_->groupsOfKeyword.assign(s.impl_->keywordWords.size(), 0);
    for (const Impl::Compiled& c : s.impl_->rules) {
      if (c.rule->gate == Gate::kNone || readsText(c.rule->gate)) continue;
      for (const std::size_t k : c.keywordNumbers) {
        s.impl_->groupsOfKeyword[k] |= std::uint64_t{1} << c.gateGroup;
      }
    }
    s.impl_->allGated.assign(s.impl_->keywordWords.size(), false);
    s.impl_->textGatesOfKeyword.assign(s.impl_->keywordWords.size(), 0);
    for (std::size_t k = 0; k < s.impl_->rulesOfKeyword.size(); ++k) {
      const std::vector<std::size_t>& owners = s.impl_->rulesOfKeyword[k];
      s.impl_->allGated[k] = !owners.empty();
      for (const std::size_t index : owners) {
        const Gate g = s.impl_->rules[index].rule->gate;
        if (g == Gate::kNone) s.impl_->allGated[k] = false;
        if (readsText(g))
          s.impl_->textGatesOfKeyword[k] |= std::uint32_t{1} << static_cast<unsigned>(g);
      }
    }
    s.impl_->nearOfKeyword.assign(s.impl_->keywordWords.size(), 0);
    for (std::size_t k = 0; k < s.impl_->keywordWords.size(); ++k) {
      if (!s.impl_->allGated[k] || s.impl_->textGatesOfKeyword[k] != 0) continue;
      GateReader::NearBits bits = 0;
      for (std::uint64_t gs = s.impl_->groupsOfKeyword[k]; gs != 0; gs &= gs - 1) {
        const Gate g = s.impl_->gateOfGroup[static_cast<std::size_t>(std::countr_zero(gs))];
        const GateReader::NearBits bit = GateReader::nearBitOf(g, s.impl_->keywordWords[k]);
        if (bit == 0) {
          bits = 0;
          break;
        }
        bits |= bit;
      }
      s.impl_->nearOfKeyword[k] = bits;
    }
    return s;
  }();
  return scanner;
}

namespace {

// Every row's pattern reads bytes.
RE2::Options rowOptions() {
  RE2::Options opts;
  opts.set_log_errors(false);
  opts.set_encoding(RE2::Options::EncodingLatin1);
  return opts;
}

}  // namespace

void Scanner::Impl::Compiled::compile() const {
  std::call_once(compiled, [this] {
    re = std::make_unique<RE2>(std::string(rule->pattern), rowOptions());
    // Fixed patterns: a failure is a fault of the table, caught by the
    // table test, which runs every row.
    if (!re->ok()) std::abort();
    const auto& named = re->NamedCapturingGroups();
    const auto at = [&](const char* name) {
      const auto it = named.find(name);
      return it == named.end() ? 0 : it->second;
    };
    secretGroup = at("secret");
    nameGroup = at("name");
    literalGroup = at("literal");
    codeGroup = at("code");
    groups = re->NumberOfCapturingGroups();
  });
}

const RE2::Set* Scanner::Impl::namedSet() const {
  std::call_once(namedBuilt, [this] {
    // The rows of credential names share their keywords: a text that names
    // a credential wants every one of them.
    RE2::Options opts = rowOptions();
    opts.set_max_mem(kSetMemory);
    auto set = std::make_unique<RE2::Set>(opts, RE2::UNANCHORED);
    bool added = true;
    for (std::size_t i = firstNamed; i < rules.size(); ++i) {
      added = added && set->Add(std::string(rules[i].rule->pattern), nullptr) >= 0;
    }
    if (added && set->Compile()) namedPatterns = std::move(set);
  });
  return namedPatterns.get();
}

bool Scanner::Impl::accepts(const Compiled& c, std::string_view text, std::size_t start,
                            const std::vector<re2::StringPiece>& groups,
                            std::string_view secret) const {
  if (secret.empty() || secrets::holdsRedactionPlaceholder(secret) ||
      secrets::isDocumentedExample(secret)) {
    return false;
  }
  if (c.rule->near) {
    std::size_t lineStart = text.rfind('\n', start == 0 ? 0 : start - 1);
    lineStart = lineStart == std::string_view::npos || start == 0 ? 0 : lineStart + 1;
    const std::size_t from = std::max(lineStart, start > kNearBytes ? start - kNearBytes : 0);
    const bool nearWord = std::any_of(c.keywords.begin(), c.keywords.end(), [&](auto word) {
      return holdsWord(text, from, start, word);
    });
    if (!nearWord) return false;
  }
  switch (c.rule->test) {
    case ValueTest::kFormat:
      return true;
    case ValueTest::kRandom:
      return isSecretValue(secret, NameKind::kSecret, true);
    case ValueTest::kPassword:
      return isSecretValue(secret, NameKind::kPassword, true);
    case ValueTest::kNamed: {
      if (took(groups, c.codeGroup) && !group(groups, c.codeGroup).empty()) return false;
      if (afterQuestionMark(text, group(groups, c.nameGroup))) return false;
      const NameKind kind = nameKind(group(groups, c.nameGroup));
      const std::string_view quote = group(groups, c.literalGroup);
      return isSecretValue(secret, kind, took(groups, c.literalGroup),
                           quote == "\"" || quote == "'");
    }
  }
  return false;
}

void Scanner::Impl::scan(std::string_view text, std::vector<Finding>& out, bool gated) const {
  std::vector<KeywordAt> places;
  keywordIndex.scan(text, [&](std::size_t k, std::size_t at) {
    places.push_back(KeywordAt{k, at});
    return false;
  });
  scanKnown(text, places, out, gated);
}

void Scanner::Impl::scanKnown(std::string_view text, std::span<const KeywordAt> places,
                              std::vector<Finding>& out, bool gated) const {
  std::vector<std::size_t> present;
  for (const KeywordAt& place : places) {
    if (place.keyword < rulesOfKeyword.size()) present.push_back(place.keyword);
  }
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  std::vector<std::size_t> wanted;
  for (const std::size_t k : present) {
    const auto& owners = rulesOfKeyword[k];
    wanted.insert(wanted.end(), owners.begin(), owners.end());
  }
  if (wanted.empty()) return;
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  if (gated) gate(text, places, wanted);
  if (wanted.empty()) return;
  runRows(text, wanted, out);
}

void Scanner::Impl::gate(std::string_view text, std::span<const KeywordAt> places,
                         std::vector<std::size_t>& wanted) const {
  // The groups of the wanted rows whose gates read the places, each told
  // once: a place of a keyword of a group still open passes it or not.
  std::uint64_t open = 0;
  for (const std::size_t index : wanted) {
    const Compiled& c = rules[index];
    if (c.rule->gate != Gate::kNone && !readsText(c.rule->gate)) {
      open |= std::uint64_t{1} << c.gateGroup;
    }
  }
  std::uint64_t passed = 0;
  GateReader reader(text);
  for (std::size_t i = 0; i < places.size() && open != 0; ++i) {
    const KeywordAt& place = places[i];
    std::uint64_t asked = groupsOfKeyword[place.keyword] & open;
    while (asked != 0) {
      const auto group = static_cast<std::size_t>(std::countr_zero(asked));
      const std::uint64_t bit = std::uint64_t{1} << group;
      asked &= ~bit;
      if (reader.passes(gateOfGroup[group], place.at, keywordWords[place.keyword].size())) {
        passed |= bit;
        open &= ~bit;
      }
    }
  }
  // The gates that read the text, a bit each.
  static_assert(static_cast<unsigned>(Gate::kTextConfigSet) < 32);
  std::uint32_t textAsked = 0;
  std::uint32_t textPassed = 0;
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [&](std::size_t index) {
                                const Gate g = rules[index].rule->gate;
                                if (g == Gate::kNone) return false;
                                if (!readsText(g)) {
                                  return (passed >> rules[index].gateGroup & 1) == 0;
                                }
                                const std::uint32_t bit = std::uint32_t{1}
                                                          << static_cast<unsigned>(g);
                                if ((textAsked & bit) == 0) {
                                  textAsked |= bit;
                                  if (reader.textPasses(g)) textPassed |= bit;
                                }
                                return (textPassed & bit) == 0;
                              }),
               wanted.end());
}

const RE2::Set* Scanner::Impl::setOf(const std::vector<std::size_t>& wanted) const {
  const std::lock_guard<std::mutex> lock(setsMutex);
  auto it = sets.find(wanted);
  if (it == sets.end()) {
    if (sets.size() < kSetsKept) sets.emplace(wanted, WantedSet{});
    return nullptr;
  }
  WantedSet& entry = it->second;
  if (entry.built || ++entry.uses < kSetAfterUses) return entry.set.get();
  entry.built = true;
  RE2::Options opts = rowOptions();
  opts.set_max_mem(kSetMemory);
  auto set = std::make_unique<RE2::Set>(opts, RE2::UNANCHORED);
  for (const std::size_t index : wanted) {
    if (set->Add(std::string(rules[index].rule->pattern), nullptr) < 0) return nullptr;
  }
  if (set->Compile()) entry.set = std::move(set);
  return entry.set.get();
}

void Scanner::Impl::runRows(std::string_view text, std::vector<std::size_t>& wanted,
                            std::vector<Finding>& out) const {
  // A long text that wants the rows a text often wants is read once by the
  // set of them all; only the rows that match somewhere run.
  if (text.size() >= kSetTextBytes && wanted.size() >= static_cast<std::size_t>(kSetFrom)) {
    if (const RE2::Set* set = setOf(wanted)) {
      std::vector<int> matched;
      RE2::Set::ErrorInfo error{};
      const bool any = set->Match(re2::StringPiece(text.data(), text.size()), &matched, &error);
      if (any || error.kind == RE2::Set::kNoError) {
        if (matched.empty()) return;
        std::vector<std::size_t> matching;
        matching.reserve(matched.size());
        for (const int i : matched) matching.push_back(wanted[static_cast<std::size_t>(i)]);
        std::sort(matching.begin(), matching.end());
        wanted = std::move(matching);
        runEach(text, wanted, out);
        return;
      }
    }
  }
  const auto named = std::lower_bound(wanted.begin(), wanted.end(), firstNamed);
  const RE2::Set* namedRows = wanted.end() - named >= kSetFrom ? namedSet() : nullptr;
  if (namedRows != nullptr) {
    std::vector<int> matched;
    RE2::Set::ErrorInfo error{};
    const bool any = namedRows->Match(re2::StringPiece(text.data(), text.size()), &matched, &error);
    // On an error (the set's memory ran out) every wanted row runs.
    if (any || error.kind == RE2::Set::kNoError) {
      std::vector<bool> matches(rules.size() - firstNamed, false);
      for (const int i : matched) matches[static_cast<std::size_t>(i)] = true;
      wanted.erase(std::remove_if(named, wanted.end(),
                                  [&](std::size_t i) { return !matches[i - firstNamed]; }),
                   wanted.end());
      if (wanted.empty()) return;
    }
  }
  runEach(text, wanted, out);
}

void Scanner::Impl::runEach(std::string_view text, const std::vector<std::size_t>& wanted,
                            std::vector<Finding>& out) const {
  // Findings of earlier rows first; a later row's finding that overlaps one
  // already taken is dropped.
  struct Taken {
    std::size_t start;
    std::size_t end;
    bool operator<(const Taken& o) const { return start < o.start; }
  };
  std::set<Taken> taken;
  const auto overlaps = [&](std::size_t start, std::size_t end) {
    auto it = taken.lower_bound(Taken{start, start});
    if (it != taken.end() && it->start < end) return true;
    if (it != taken.begin() && std::prev(it)->end > start) return true;
    return false;
  };
  const re2::StringPiece piece(text.data(), text.size());
  std::vector<re2::StringPiece> groups;
  for (const std::size_t index : wanted) {
    const Compiled& c = rules[index];
    c.compile();
    groups.assign(static_cast<std::size_t>(c.groups) + 1, re2::StringPiece());
    std::size_t pos = 0;
    while (pos <= text.size() &&
           c.re->Match(piece, pos, text.size(), RE2::UNANCHORED, groups.data(), c.groups + 1)) {
      const auto matchStart = static_cast<std::size_t>(groups[0].data() - text.data());
      const std::size_t matchEnd = matchStart + groups[0].size();
      pos = matchEnd > matchStart ? matchEnd : matchEnd + 1;
      const std::string_view secret = c.secretGroup > 0
                                          ? group(groups, c.secretGroup)
                                          : std::string_view(groups[0].data(), groups[0].size());
      if (secret.data() == nullptr) continue;
      const auto start = static_cast<std::size_t>(secret.data() - text.data());
      const std::size_t end = start + secret.size();
      if (!accepts(c, text, matchStart, groups, secret) || overlaps(start, end)) continue;
      taken.insert(Taken{start, end});
      out.push_back(Finding{start, end, c.rule->id});
    }
  }
  std::sort(out.begin(), out.end(),
            [](const Finding& a, const Finding& b) { return a.Start < b.Start; });
}

namespace {

// The text of a JSON string body with escapes, and for each of its bytes
// (and its end) the place in the body where that byte's escape begins.
struct Decoded {
  std::string text;
  std::vector<std::size_t> at;
};

void appendCodeUnit(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Decoded decodeEscapes(std::string_view body) {
  Decoded d;
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t from = i;
    const std::size_t before = d.text.size();
    if (body[i] != '\\' || i + 1 == body.size()) {
      d.text += body[i++];
    } else {
      const char e = body[i + 1];
      i += 2;
      switch (e) {
        case 'n':
          d.text += '\n';
          break;
        case 't':
          d.text += '\t';
          break;
        case 'r':
          d.text += '\r';
          break;
        case 'b':
          d.text += '\b';
          break;
        case 'f':
          d.text += '\f';
          break;
        case 'u': {
          unsigned cp = 0;
          std::size_t k = 0;
          for (; k < 4 && i + k < body.size(); ++k) {
            const char h = body[i + k];
            const int v = h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'a' && h <= 'f' ? h - 'a' + 10
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1;
            if (v < 0) break;
            cp = cp << 4 | static_cast<unsigned>(v);
          }
          if (k == 4) {
            appendCodeUnit(d.text, cp);
            i += 4;
          } else {
            d.text += 'u';
          }
          break;
        }
        default:
          d.text += e;
          break;
      }
    }
    d.at.insert(d.at.end(), d.text.size() - before, from);
  }
  d.at.push_back(body.size());
  return d;
}

}  // namespace

std::vector<Finding> Scanner::find(std::string_view text) const {
  std::vector<Finding> out;
  if (text.empty()) return out;
  impl_->scan(text, out);
  impl_->findInEscapes(text, out);
  return out;
}

void Scanner::Impl::findInEscapes(std::string_view text, std::vector<Finding>& out,
                                  bool gated) const {
  // A JSON document read as text (a plugin manifest, a settings file)
  // writes line ends and quotes as escapes, which the formats that span
  // lines or quote their names do not read: each string with escapes is
  // scanned again as the text it stands for, and what is found there that
  // the raw text did not give is its secret too, its escapes and all.
  if (text.find('\\') == std::string_view::npos) return;
  std::vector<Finding> more;
  for (std::size_t open = text.find('"'); open != std::string_view::npos;) {
    std::size_t close = open + 1;
    bool escaped = false;
    while (close < text.size() && text[close] != '"' && text[close] != '\n') {
      if (text[close] == '\\') {
        escaped = true;
        ++close;
      }
      ++close;
    }
    if (close >= text.size() || text[close] != '"') {
      open = close < text.size() ? text.find('"', close + 1) : std::string_view::npos;
      continue;
    }
    if (escaped) {
      const std::string_view body = text.substr(open + 1, close - open - 1);
      const Decoded d = decodeEscapes(body);
      std::vector<Finding> inner;
      scan(d.text, inner, gated);
      for (const Finding& f : inner) {
        const std::size_t start = open + 1 + d.at[f.Start];
        // The end is where the escape of the last byte ends.
        std::size_t end = open + 1 + d.at[f.End];
        if (f.End < d.text.size() && d.at[f.End] == d.at[f.End - 1]) continue;  // inside an escape
        const bool taken = std::any_of(out.begin(), out.end(), [&](const Finding& o) {
          return o.Start < end && start < o.End;
        });
        if (!taken && end > start) more.push_back(Finding{start, end, f.Rule});
      }
    }
    open = text.find('"', close + 1);
  }
  if (more.empty()) return;
  out.insert(out.end(), more.begin(), more.end());
  std::sort(out.begin(), out.end(),
            [](const Finding& a, const Finding& b) { return a.Start < b.Start; });
}

std::vector<Finding> Scanner::findUngated(std::string_view text) const {
  std::vector<Finding> out;
  if (text.empty()) return out;
  impl_->scan(text, out, false);
  impl_->findInEscapes(text, out, false);
  return out;
}

bool Scanner::any(std::string_view text) const {
  return !find(text).empty();
}

std::size_t Scanner::count(std::string_view text, std::size_t stopAt) const {
  return std::min(find(text).size(), stopAt);
}

bool Scanner::mayHold(std::string_view text) const {
  return impl_->keywordIndex.any(text);
}

std::vector<std::string> Scanner::keywords() const {
  std::vector<std::string> out;
  for (const Impl::Compiled& c : impl_->rules) {
    for (const std::string_view word : c.keywords) out.emplace_back(word);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> Scanner::matching(std::string_view text) const {
  std::vector<std::string> out;
  const std::vector<Finding> found = find(text);
  for (const Impl::Compiled& c : impl_->rules) {
    const bool hit = std::any_of(found.begin(), found.end(),
                                 [&](const Finding& f) { return f.Rule == c.rule->id; });
    if (hit && std::find(out.begin(), out.end(), c.rule->id) == out.end()) {
      out.emplace_back(c.rule->id);
    }
  }
  return out;
}

std::string Scanner::redact(std::string_view text, std::vector<secrets::SecretHit>& hits,
                            const Accept& accept) const {
  return impl_->redactFound(text, find(text), hits, accept);
}

std::string Scanner::redactKnown(std::string_view text, std::span<const KeywordAt> places,
                                 std::vector<secrets::SecretHit>& hits) const {
  std::vector<Finding> found;
  if (!text.empty()) {
    impl_->scanKnown(text, places, found);
    impl_->findInEscapes(text, found);
  }
  return impl_->redactFound(text, found, hits, Accept());
}

void Scanner::dropIdlePlaces(std::string_view text, std::vector<KeywordAt>& places) const {
  if (places.empty() || text.find('\\') != std::string_view::npos) return;
  const Impl& impl = *impl_;
  GateReader reader(text);
  // The gates that read the text, each told once: a bit for each asked, and
  // for each passed.
  std::uint32_t textAsked = 0;
  std::uint32_t textPassed = 0;
  std::erase_if(places, [&](const KeywordAt& place) {
    if (place.keyword >= impl.allGated.size() || !impl.allGated[place.keyword]) return false;
    if (!mayKeepPlace(place.keyword, text, place.at)) return true;
    for (std::uint32_t gates = impl.textGatesOfKeyword[place.keyword]; gates != 0;
         gates &= gates - 1) {
      const std::uint32_t bit = gates & -gates;
      if ((textAsked & bit) == 0) {
        textAsked |= bit;
        if (reader.textPasses(static_cast<Gate>(std::countr_zero(bit)))) textPassed |= bit;
      }
      if ((textPassed & bit) != 0) return false;
    }
    const std::size_t size = impl.keywordWords[place.keyword].size();
    for (std::uint64_t asked = impl.groupsOfKeyword[place.keyword]; asked != 0;
         asked &= asked - 1) {
      const auto group = static_cast<std::size_t>(std::countr_zero(asked));
      if (reader.passes(impl.gateOfGroup[group], place.at, size)) return false;
    }
    return true;
  });
}

bool Scanner::mayKeepPlace(std::size_t keyword, std::string_view text, std::size_t at) const {
  const Impl& impl = *impl_;
  if (keyword >= impl.nearOfKeyword.size()) return true;
  const GateReader::NearBits near = impl.nearOfKeyword[keyword];
  return near == 0 || GateReader::passesNear(near, text, at, impl.keywordWords[keyword].size());
}

std::vector<std::string> Scanner::keywordsByNumber() const {
  return {impl_->keywordWords.begin(), impl_->keywordWords.end()};
}

std::string Scanner::Impl::redactFound(std::string_view text, const std::vector<Finding>& found,
                                       std::vector<secrets::SecretHit>& hits,
                                       const Accept& accept) const {
  if (found.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t kept = 0;
  std::size_t counted = 0;
  std::int64_t line = 1;
  std::map<std::string_view, secrets::SecretHit> byRule;
  for (const Finding& f : found) {
    line += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                       text.begin() + static_cast<std::ptrdiff_t>(f.Start), '\n');
    counted = f.Start;
    const std::string_view secret = text.substr(f.Start, f.End - f.Start);
    if (accept && !accept(f.Rule, secret)) continue;
    out.append(text.substr(kept, f.Start - kept));
    out += kPlaceholder;
    kept = f.End;
    secrets::SecretHit& hit = byRule[f.Rule];
    hit.rule = std::string(f.Rule);
    ++hit.matches;
    if (hit.lines.empty() || hit.lines.back() != line) hit.lines.push_back(line);
  }
  out.append(text.substr(kept));
  // In table order, as the report lists them.
  for (const Impl::Compiled& c : rules) {
    auto it = byRule.find(c.rule->id);
    if (it == byRule.end()) continue;
    hits.push_back(std::move(it->second));
    byRule.erase(it);
  }
  return out;
}

bool isRule(std::string_view rule) {
  for (const std::span<const Rule> table : {formatRules(), namedRules()}) {
    for (const Rule& r : table) {
      if (r.id == rule) return true;
    }
  }
  return false;
}

}  // namespace ostrivel::secrets
