#include "secrets/gates.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ostrivel::secrets {
namespace {

// The classes of bytes the gates read, a bit each, told by one look-up.
enum ByteClass : std::uint8_t {
  kAlnumByte = 1,   // [A-Za-z0-9]
  kLetterByte = 2,  // [A-Za-z]
  kNameByte = 4,    // [A-Za-z0-9_.$@-]: the characters of a credential name
  kFlagByte = 8,    // [A-Za-z0-9_-]: the characters of a flag, and of a Discord token's parts
  kTokenByte = 16,  // [A-Za-z0-9+/_.~=-]: the characters of a generated token
  kStopByte = 32,   // a line end, ":" or "=": where an assignment's name ends
};

constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool alnum = letter || (c >= '0' && c <= '9');
    const std::string_view name = "_.$@-";
    const std::string_view flag = "_-";
    const std::string_view token = "+/_.~=-";
    const std::string_view stop = "\n\r:=";
    const auto in = [c](std::string_view set) {
      return set.find(static_cast<char>(c)) != std::string_view::npos;
    };
    t[c] = static_cast<std::uint8_t>(
        (alnum ? kAlnumByte : 0) | (letter ? kLetterByte : 0) |
        (alnum || in(name) ? kNameByte : 0) | (alnum || in(flag) ? kFlagByte : 0) |
        (alnum || in(token) ? kTokenByte : 0) | (in(stop) ? kStopByte : 0));
  }
  return t;
}();

bool isOf(char c, ByteClass k) {
  return (kByteClasses[static_cast<unsigned char>(c)] & k) != 0;
}
bool alnumByte(char c) {
  return isOf(c, kAlnumByte);
}
bool letterByte(char c) {
  return isOf(c, kLetterByte);
}
bool blankByte(char c) {
  return c == ' ' || c == '\t';
}
bool nameByte(char c) {
  return isOf(c, kNameByte);
}
bool flagByte(char c) {
  return isOf(c, kFlagByte);
}
bool tokenByte(char c) {
  return isOf(c, kTokenByte);
}
// Whether `c` is one of `set`.
bool byteOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

template <typename In>
std::size_t runEndFrom(std::string_view text, std::size_t at, In in) {
  while (at < text.size() && in(text[at])) ++at;
  return at;
}

std::size_t blanksEnd(std::string_view text, std::size_t at) {
  return runEndFrom(text, at, blankByte);
}

// Whether a quote at most and sixteen characters of a token stand at `at`.
bool tokenStandsAt(std::string_view text, std::size_t at) {
  if (at < text.size() && byteOf(text[at], "\"'`")) ++at;
  constexpr std::size_t kTokenBytes = 16;
  std::size_t k = 0;
  while (k < kTokenBytes && at + k < text.size() && tokenByte(text[at + k])) ++k;
  return k == kTokenBytes;
}

bool standsAt(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(std::min(at, text.size())).starts_with(word);
}

}  // namespace

template <typename In>
GateReader::Run GateReader::runAround(std::size_t at, Run& cache, In in) const {
  if (at >= cache.start && at < cache.end) return cache;
  Run run{at, at};
  while (run.start > 0 && in(text_[run.start - 1])) --run.start;
  run.end = runEndFrom(text_, at, in);
  cache = run;
  return run;
}

std::size_t GateReader::stopFrom(std::size_t at) {
  if (at >= stopAsked_ && at <= stop_) return stop_;
  std::size_t s = at;
  while (s < text_.size() && !isOf(text_[s], kStopByte)) ++s;
  stopAsked_ = at;
  stop_ = s;
  return s;
}

bool GateReader::passes(Gate gate, std::size_t at, std::size_t size) {
  const std::string_view text = text_;
  const std::size_t n = text.size();
  const std::size_t end = at + size;
  switch (gate) {
    case Gate::kNone:
    case Gate::kTextAssigns:
    case Gate::kTextEnvLine:
    case Gate::kTextConfigSet:
      return true;
    case Gate::kNameSeparator:
    case Gate::kQuotedName:
    case Gate::kNameQuote: {
      // The keywords of these rows are letters. What follows a name is no
      // name character, so the name ends where the run of them does.
      if (nameRun_.end <= at || at < nameRun_.start) {
        std::size_t p = runAround(at, nameRun_, nameByte).end;
        nameQuoted_ = p < n && (text[p] == '"' || text[p] == '\'');
        if (nameQuoted_) ++p;
        p = blanksEnd(text, p);
        nameNext_ = p < n ? text[p] : '\0';
      }
      if (gate == Gate::kNameQuote) return nameQuoted_;
      if (gate == Gate::kQuotedName) return nameQuoted_ && (nameNext_ == ']' || nameNext_ == ',');
      return nameNext_ == '=' || nameNext_ == ':' || nameNext_ == '+' || nameNext_ == '>';
    }
    case Gate::kFlag: {
      // What stands before a flag and after it is no flag character: the
      // flag is the whole run.
      const Run run = runAround(at, flagRun_, flagByte);
      return text[run.start] == '-' && run.end < n && byteOf(text[run.end], "= \t\"'\r\n");
    }
    case Gate::kWordThenToken: {
      // The rest of the word ("ord" of "password" after "passw"), then
      // blanks.
      constexpr std::size_t kRest = 3;
      std::size_t p = end;
      while (p < n && p - end < kRest && letterByte(text[p])) ++p;
      if (p >= n || !blankByte(text[p])) return false;
      const std::size_t q = blanksEnd(text, p);
      if (tokenStandsAt(text, q)) return true;
      for (const std::string_view verb : {"is", "was"}) {
        const std::size_t v = q + verb.size();
        if (standsAt(text, q, verb) && v < n && blankByte(text[v])) {
          return tokenStandsAt(text, blanksEnd(text, v));
        }
      }
      return false;
    }
    case Gate::kWordThenAssignedToken: {
      // Nothing between the word and its separator is a line end, ":" or
      // "=", so the first of them is the separator. The word goes on three
      // letters at most after its keyword ("ord" of "password"), then forty
      // bytes at most, then blanks.
      constexpr std::size_t kBefore = 43;
      const std::size_t s = stopFrom(end);
      if (s >= n || (text[s] != ':' && text[s] != '=')) return false;
      if (s > end + kBefore && blanksEnd(text, end + kBefore) < s) return false;
      return tokenStandsAt(text, blanksEnd(text, s + 1));
    }
    case Gate::kAlnumAfter: {
      constexpr std::size_t kRun = 12;
      std::size_t k = 0;
      while (k < kRun && end + k < n && alnumByte(text[end + k])) ++k;
      return k == kRun;
    }
    case Gate::kLongRunBefore: {
      constexpr std::size_t kRun = 24;
      // Most places are turned away by the run's two ends.
      if (at < kRun || !flagByte(text[at - 1]) || !flagByte(text[at - kRun])) return false;
      std::size_t k = 0;
      while (k < kRun && k < at && flagByte(text[at - k - 1])) ++k;
      return k == kRun;
    }
  }
  return true;
}

namespace {

enum NearBit : GateReader::NearBits {
  kNearRunBefore = 1,   // flag characters 1, 6, 12, 18 and 24 bytes before
  kNearAlnumAfter = 2,  // letters or digits 1, 2 and 12 bytes after
};

}  // namespace

GateReader::NearBits GateReader::nearBitOf(Gate gate, std::string_view /*word*/) {
  switch (gate) {
    case Gate::kLongRunBefore:
      return kNearRunBefore;
    case Gate::kAlnumAfter:
      return kNearAlnumAfter;
    default:
      return 0;
  }
}

bool GateReader::passesNear(NearBits bits, std::string_view text, std::size_t at,
                            std::size_t size) {
  const std::size_t n = text.size();
  const std::size_t end = at + size;
  if ((bits & kNearRunBefore) != 0 && at >= 24 && flagByte(text[at - 1]) &&
      flagByte(text[at - 6]) && flagByte(text[at - 12]) && flagByte(text[at - 18]) &&
      flagByte(text[at - 24])) {
    return true;
  }
  return (bits & kNearAlnumAfter) != 0 && end + 11 < n && alnumByte(text[end]) &&
         alnumByte(text[end + 1]) && alnumByte(text[end + 11]);
}

bool GateReader::textPasses(Gate gate) const {
  const std::string_view text = text_;
  switch (gate) {
    case Gate::kTextAssigns:
      return text.find('=') != std::string_view::npos;
    case Gate::kTextEnvLine:
      for (std::size_t line = 0; line <= text.size();) {
        const std::size_t p = blanksEnd(text, line);
        if (standsAt(text, p, "ENV") || standsAt(text, p, "set")) return true;
        const std::size_t feed = text.find('\n', line);
        if (feed == std::string_view::npos) break;
        line = feed + 1;
      }
      return false;
    case Gate::kTextConfigSet:
      for (std::size_t c = text.find("config"); c != std::string_view::npos;
           c = text.find("config", c + 1)) {
        std::size_t p = c + 6;
        if (standsAt(text, p, "ure")) p += 3;
        if (p >= text.size() || !blankByte(text[p])) continue;
        p = blanksEnd(text, p);
        if (standsAt(text, p, "set") && p + 3 < text.size() && blankByte(text[p + 3])) return true;
      }
      return false;
    default:
      return true;
  }
}

}  // namespace ostrivel::secrets
