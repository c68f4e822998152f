/*
 * Decodes and encodes UTF-8 and builds trimming, case mapping, comparison, quoting, terminal
 * escaping and in-place cutting of text on top of that. The loops that walk characters advance by
 * the length `decodeRune` returns, which is at least 1 even for a bad byte, so they end on
 * malformed input too. They look at the `valid` flag rather than the code point, because a
 * properly encoded U+FFFD is an ordinary character. ICU supplies case mapping, case folding and
 * character categories beyond ASCII. Functions that return views point into the caller's buffer,
 * which must outlive them.
 */
#include "base/strings.hpp"

#include <algorithm>
#include <cassert>

#include <unicode/uchar.h>

namespace ostrivel::base {

std::optional<char> controlEscape(char letter) {
  switch (letter) {
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

std::optional<char32_t> hexValueAt(std::string_view s, std::size_t pos, std::size_t n) {
  // Compares by subtraction, so a large `n` cannot wrap around as `pos + n` could.
  if (pos > s.size() || n > s.size() - pos) return std::nullopt;
  char32_t cp = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = hexDigitValue(s[pos + i]);
    if (v < 0) return std::nullopt;
    // Eight digits fill the 32 bits exactly; a ninth would push the first one out. The value may
    // be a surrogate or lie past U+10FFFF, since only the digits are checked here.
    cp = cp * 16 + static_cast<char32_t>(v);
  }
  return cp;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `pos` must be less than `s.size()`: the first byte is read unchecked. The later bytes are tested
// against `n`, so a sequence cut off by the end of the text comes back as invalid, not read past
// the end.
Rune decodeRune(std::string_view s, std::size_t pos) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const std::size_t n = s.size() - pos;
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1, true};
  const Rune bad{kReplacementChar, 1, false};
  auto cont = [&](std::size_t i) { return i < n && (b(i) & 0xC0) == 0x80; };
  // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2. For C3 A9,
  // 3 << 6 gives 0xC0, and the low six bits 0x29 make it U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2, true};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 2) return bad;
    const unsigned char c1 = b(1);
    // Reject overlong forms (E0 80..9F) and surrogates (ED A0..BF).
    const unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2)) return bad;
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(2) & 0x3F)), 3,
            true};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 2) return bad;
    const unsigned char c1 = b(1);
    // After F0 a second byte below 90 would encode a value under U+10000, which is overlong; after
    // F4 one above 8F would pass U+10FFFF.
    const unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return bad;
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) |
                                  ((b(2) & 0x3F) << 6) | (b(3) & 0x3F)),
            4, true};
  }
  // Reached by a stray continuation byte, C0, C1 and F5 to FF.
  return bad;
}

std::string_view firstRunes(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) pos += decodeRune(s, pos).len;
  return s.substr(0, pos);
}

void appendUtf8(std::string& out, char32_t cp) {
  // Done before the length is chosen, so the replacement is written as its own three bytes, EF BF
  // BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (!r.valid) return false;
    i += r.len;
  }
  return true;
}

bool isUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    Rune r = decodeRune(s, start);
    if (!r.valid || !isUnicodeSpace(r.cp)) break;
    start += r.len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last character.
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    // `p` is at most four bytes before `end`, the longest a character can be, and never before
    // `start`.
    Rune r = decodeRune(s, p);
    // The length must match as well: for "a" followed by a stray 0x80, `p` steps back to the "a",
    // which decodes validly but ends one byte short of `end`.
    if (!r.valid || p + r.len != end) {
      // Not a whole character ending at `end`: an invalid byte is never space.
      break;
    }
    if (!isUnicodeSpace(r.cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  // Nothing but trimmed bytes, or an empty text: the view returned has a null `data()`, not a
  // position in `s`.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(chars);
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> splitNewline(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    // The "\n" is dropped but a "\r" before it stays in the piece. "a\n" gives "a" and then an
    // empty piece.
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

char32_t toLowerRune(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
}

std::string toLowerSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c));
      ++i;
      continue;
    }
    Rune r = decodeRune(s, i);
    if (!r.valid) {
      out.push_back(s[i]);
    } else {
      // The mapped character may differ in length from the original: the three-byte Kelvin sign
      // becomes the single byte "k". Offsets into `s` therefore don't carry over to the result.
      appendUtf8(out, toLowerRune(r.cp));
    }
    i += r.len;
  }
  return out;
}

std::string toLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Two positions are needed because characters that fold alike can differ in length, as "K" and
  // the Kelvin sign do.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    Rune ra = decodeRune(a, i), rb = decodeRune(b, j);
    if (ra.valid != rb.valid) return false;
    if (!ra.valid) {
      // Both sides decoded to U+FFFD here, so the raw bytes are compared; otherwise any two
      // invalid bytes would count as equal.
      if (a[i] != b[j]) return false;
    } else if (ra.cp != rb.cp &&
               u_foldCase(static_cast<UChar32>(ra.cp), U_FOLD_CASE_DEFAULT) !=
                   u_foldCase(static_cast<UChar32>(rb.cp), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += ra.len;
    j += rb.len;
  }
  // With "ab" and "abc" the loop ends with one text unfinished, which makes them unequal.
  return i == a.size() && j == b.size();
}

namespace {

// U+0020 is the only space that counts as printable. Others, such as U+00A0, fall to the default
// case along with format, private-use and unassigned characters, so `quote` escapes them.
bool isPrintRune(char32_t cp) {
  if (cp == ' ') return true;
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp < 0x7F) return true;
  const int8_t t = u_charType(static_cast<UChar32>(cp));
  switch (t) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

void appendHex(std::string& out, std::uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Writes the highest digit first and drops whatever lies above `digits`: 0x1B with 2 digits
  // gives "1b".
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

bool hasControlChar(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = decodeRune(s, i);
    if (r.valid && isControlChar(r.cp)) return true;
    i += r.len;
  }
  return false;
}

std::size_t appendTerminalSafe(std::string& out, std::string_view text, bool final) {
  std::size_t i = 0;
  std::size_t copied = 0;  // text[copied, i) goes out as it stands
  // Doesn't move `copied`; a caller that goes on must set it past what it replaced, or those bytes
  // would go out again.
  const auto flushTo = [&](std::size_t end) { out.append(text.substr(copied, end - copied)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\t' || c == '\n' || !isControlChar(c)) {
        ++i;
        continue;
      }
      flushTo(i);
      out += "\\u00";
      appendHex(out, c, 2);
      copied = ++i;
      continue;
    }
    // The length a lead byte announces; 1 for a byte that leads nothing.
    std::size_t want = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      want = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      want = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      want = 4;
    }
    if (want > 1 && i + want > text.size() && !final) {
      // Cut short only if every byte that came is a continuation byte.
      bool cut = true;
      for (std::size_t k = i + 1; k < text.size(); ++k) {
        cut = cut && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
      }
      if (cut) {
        // For a text ending in E2 82 this returns 2 and leaves both bytes out. The test is looser
        // than `decodeRune`: E0 80 is held back too and judged once more text or `final` comes.
        flushTo(i);
        return text.size() - i;
      }
    }
    const Rune r = decodeRune(text, i);
    if (r.valid && !isControlChar(r.cp)) {
      i += r.len;
      continue;
    }
    flushTo(i);
    if (r.valid) {
      out += "\\u00";
      appendHex(out, r.cp, 2);
    } else if (c <= 0x9F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else {
      // An invalid byte from A0 up is copied raw. Only one byte is consumed, so those after it are
      // examined in their own right: E2 9B "A" gives E2, \x9b and "A".
      out.push_back(static_cast<char>(c));
    }
    i += r.len;
    copied = i;
  }
  flushTo(i);
  return 0;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (!r.valid) {
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    i += r.len;
    const char32_t c = r.cp;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (isPrintRune(c)) {
      appendUtf8(out, c);
    } else {
      switch (c) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            appendHex(out, c, 2);
          } else if (c < 0x10000) {
            out += "\\u";
            appendHex(out, c, 4);
          } else {
            out += "\\U";
            appendHex(out, c, 8);
          }
      }
    }
  }
  out.push_back('"');
  return out;
}

std::string_view cutUtf8(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  std::size_t end = 0;
  for (std::size_t i = 0; i < maxBytes;) {
    Rune r = decodeRune(s, i);
    // For "a" and a three-byte character with `maxBytes` 3, the second would end at 4, so only "a"
    // is kept. An invalid byte counts as a character of one byte.
    if (i + r.len > maxBytes) break;
    i += r.len;
    end = i;
  }
  return s.substr(0, end);
}

std::string keepPart(std::string&& text, std::string_view part) {
  // Must come before the pointer check, since an empty view may have a null `data()` that lies
  // outside `text`.
  if (part.empty()) return {};
  assert(part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
  const auto at = static_cast<std::size_t>(part.data() - text.data());
  const std::size_t size = part.size();
  // The offset and size are taken before this, as `part` no longer describes the text once it
  // changes. Cutting the tail first means the erase moves only the bytes that are kept.
  text.resize(at + size);
  text.erase(0, at);
  if (text.size() < text.capacity() / 2) text.shrink_to_fit();
  return std::move(text);
}

void eraseAll(std::string& text, std::string_view what) {
  // An empty `what` would be found at the same place again and again, and the loop would not end.
  // Nor may `what` be a view into `text`, whose bytes move during the search.
  assert(!what.empty());
  std::size_t at = text.find(what);
  if (at == std::string::npos) return;
  // The text before `to` is what is kept; each kept piece moves down over what
  // went before it, never past where the next search starts.
  std::size_t to = at;
  while (at != std::string::npos) {
    const std::size_t from = at + what.size();
    at = text.find(what, from);
    const std::size_t end = at == std::string::npos ? text.size() : at;
    // `to` is always below `from`, so a forward copy is valid although the ranges may overlap.
    // Removing "," from "1,2,3" moves "2" to index 1 and "3" to index 2, and the resize to 3
    // leaves "123".
    std::copy(text.begin() + static_cast<std::ptrdiff_t>(from),
              text.begin() + static_cast<std::ptrdiff_t>(end),
              text.begin() + static_cast<std::ptrdiff_t>(to));
    to += end - from;
  }
  text.resize(to);
}

}  // namespace ostrivel::base
