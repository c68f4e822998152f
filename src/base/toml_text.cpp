#include "base/toml_text.hpp"

#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

bool isTomlBlank(char c) {
  return c == ' ' || c == '\t';
}

// The code point of the `n` hex digits at `s[pos]`, or nullopt.
std::optional<char32_t> hexAt(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  char32_t cp = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = hexDigitValue(s[pos + i]);
    if (v < 0) return std::nullopt;
    cp = cp * 16 + static_cast<char32_t>(v);
  }
  return cp;
}

// Decodes the basic string from `s[i]` on. With `toEnd` the string runs to the
// end of `s` and a bare quote is an error; otherwise it ends at the first bare
// quote, and `i` is left after it.
std::optional<std::string> decodeBasic(std::string_view s, std::size_t& i, bool toEnd) {
  std::string out;
  out.reserve(s.size() - i);
  while (i < s.size()) {
    const char c = s[i++];
    if (c == '"') {
      if (toEnd) return std::nullopt;
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i == s.size()) return std::nullopt;
    const char e = s[i++];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        std::optional<char32_t> cp = hexAt(s, i, n);
        if (!cp) return std::nullopt;
        i += n;
        // A surrogate pair, as JSON writes characters past the BMP.
        if (*cp >= 0xD800 && *cp <= 0xDBFF && s.substr(i, 2) == "\\u") {
          const std::optional<char32_t> low = hexAt(s, i + 2, 4);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        appendUtf8(out, *cp);  // a lone surrogate becomes U+FFFD
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (toEnd) return out;
  return std::nullopt;  // no closing quote
}

}  // namespace

bool isTomlBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::optional<std::string> decodeTomlBasicString(std::string_view body) {
  std::size_t i = 0;
  return decodeBasic(body, i, true);
}

std::optional<std::vector<std::string>> parseTomlKeyPath(std::string_view text) {
  std::vector<std::string> path;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && isTomlBlank(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"') {
      ++i;
      auto key = decodeBasic(text, i, false);
      if (!key) return std::nullopt;
      path.push_back(std::move(*key));
    } else if (text[i] == '\'') {
      const std::size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      path.emplace_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && isTomlBareKeyChar(text[i])) ++i;
      if (i == start) return std::nullopt;
      path.emplace_back(text.substr(start, i - start));
    }
    while (i < text.size() && isTomlBlank(text[i])) ++i;
    if (i >= text.size()) return path;
    if (text[i] != '.') return std::nullopt;
    ++i;
  }
}

}  // namespace ostrivel::base
