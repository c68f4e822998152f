#include "scrub/json_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/strings.hpp"

namespace ostrivel::scrub {
namespace {

bool isBareTokenByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' ||
         c == '-' || c == '.';
}

// A blank or one of {}[]:, between the values of a line.
bool isBlankOrStructural(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '{':
    case '}':
    case '[':
    case ']':
    case ':':
    case ',':
      return true;
    default:
      return false;
  }
}

// A run of bare bytes between strings: a literal or something shaped like a
// number (digits, signs, points and exponents, led by a digit or a minus).
bool isJsonBareToken(std::string_view t) {
  if (t == "true" || t == "false" || t == "null") return true;
  if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '-')) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) {
      return false;
    }
  }
  return true;
}

// Appends `cp` as UTF-8; a surrogate goes in as its three bytes, as a
// generalised UTF-8 would write it.
void appendCodePoint(std::string& out, char32_t cp) {
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
    return;
  }
  base::appendUtf8(out, cp);
}

// The place of the first quote or backslash at or after `i` in `line`, or
// its size: sixteen bytes a step (eight without SSE2), as most bytes of a
// string are neither.
std::size_t nextQuoteOrBackslash(std::string_view line, std::size_t i) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8('"');
  const __m128i backslashes = _mm_set1_epi8('\\');
  for (; i + 16 <= line.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const int found =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quotes), _mm_cmpeq_epi8(v, backslashes)));
    if (found != 0)
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
#endif
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t v = 0;
    std::memcpy(&v, line.data() + i, sizeof v);
    const std::uint64_t q = v ^ (kOnes * '"');
    const std::uint64_t b = v ^ (kOnes * '\\');
    // A byte of q or b is zero where the byte is a quote or a backslash.
    if ((((q - kOnes) & ~q) | ((b - kOnes) & ~b)) & kHighs) break;
  }
  while (i < line.size() && line[i] != '"' && line[i] != '\\') ++i;
  return i;
}

}  // namespace

bool jsonLineStrings(std::string_view line, std::vector<JsonStringSpan>& spans) {
  spans.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      JsonStringSpan span;
      span.begin = ++i;
      while (true) {
        i = nextQuoteOrBackslash(line, i);
        if (i >= line.size()) return false;  // the string does not close here
        const char s = line[i];
        if (s == '"') break;
        if (s == '\\') {
          span.escaped = true;
          if (i + 1 >= line.size()) return false;
          const char e = line[i + 1];
          if (e == 'u' || e == '/') span.uncommon = true;
          if (e == 'u') {
            if (!base::hexValueAt(line, i + 2, 4)) return false;
            i += 6;
            continue;
          }
          if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
          i += 2;
          continue;
        }
      }
      span.end = i++;
      spans.push_back(span);
      continue;
    }
    if (isBlankOrStructural(c)) {
      ++i;
      continue;
    }
    if (!isBareTokenByte(c)) return false;
    const std::size_t start = i;
    while (i < line.size() && isBareTokenByte(line[i])) ++i;
    if (!isJsonBareToken(line.substr(start, i - start))) return false;
  }
  return true;
}

std::optional<std::vector<JsonStringSpan>> jsonLineStrings(std::string_view line) {
  std::vector<JsonStringSpan> spans;
  if (!jsonLineStrings(line, spans)) return std::nullopt;
  return spans;
}

std::string decodeJsonStringBody(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    // The bytes up to the next escape go in as they are.
    const std::size_t escape = std::min(body.find('\\', i), body.size());
    out.append(body, i, escape - i);
    i = escape;
    if (i >= body.size()) break;
    if (i + 1 >= body.size()) {
      out += body[i];
      ++i;
      continue;
    }
    const char e = body[i + 1];
    i += 2;
    if (const std::optional<char> control = base::controlEscape(e)) {
      out += *control;
      continue;
    }
    switch (e) {
      case 'u': {
        const std::optional<char32_t> v = base::hexValueAt(body, i, 4);
        if (!v) {  // not from `jsonLineStrings`; kept as it stands
          out += "\\u";
          break;
        }
        i += 4;
        char32_t cp = *v;
        if (cp >= 0xD800 && cp <= 0xDBFF && body.substr(i, 2) == "\\u") {
          const std::optional<char32_t> low = base::hexValueAt(body, i + 2, 4);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        appendCodePoint(out, cp);
        break;
      }
      default:  // " \ and /
        out += e;
        break;
    }
  }
  return out;
}

void appendJsonStringBody(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (b < 0x20) {
      out += fmt::format("\\u{:04x}", b);
      continue;
    }
    // A surrogate that `decodeJsonStringBody` kept goes back as its escape.
    if (b == 0xED && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0xA0 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      const unsigned cp = 0xD000 | ((static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      out += fmt::format("\\u{:04x}", cp);
      i += 2;
      continue;
    }
    out += text[i];
  }
}

}  // namespace ostrivel::scrub
