#include "reader/frontmatter.hpp"

#include "base/strings.hpp"

namespace ostrivel::reader {

namespace {
constexpr std::string_view kOpen = "---\n";
constexpr std::string_view kClose = "\n---\n";

// With `whole` (the string `text` views), the body is cut from it in place
// rather than copied.
Frontmatter split(std::string_view text, bool decodeQuoted, std::string* whole = nullptr) {
  Frontmatter out;
  const auto takeBody = [&](std::size_t start) {
    if (whole == nullptr) {
      out.body = text.substr(start);
      return;
    }
    out.body = std::move(*whole);
    out.body.erase(0, start);
  };
  if (!text.starts_with(kOpen)) {
    takeBody(0);
    return out;
  }
  const std::size_t close = text.find(kClose, kOpen.size());
  if (close == std::string_view::npos) {
    takeBody(0);
    return out;
  }
  const std::string_view block = text.substr(kOpen.size(), close - kOpen.size());
  for (std::string_view line : base::splitNewline(block)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    const std::string_view key = base::trimSpace(line.substr(0, colon));
    const std::string_view raw = base::trimSpace(line.substr(colon + 1));
    if (decodeQuoted && raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      out.fields.insert_or_assign(std::string(key),
                                  decodeYamlDoubleQuoted(raw.substr(1, raw.size() - 2)));
    } else {
      out.fields.insert_or_assign(std::string(key), std::string(base::trimChars(raw, "\"'")));
    }
  }
  takeBody(close + kClose.size());
  return out;
}

}  // namespace

std::string_view frontmatterField(const Frontmatter& fm, const std::string& key) {
  const auto it = fm.fields.find(key);
  return it == fm.fields.end() ? std::string_view() : std::string_view(it->second);
}

Frontmatter splitFrontmatter(std::string_view text) {
  return split(text, false);
}

Frontmatter splitYamlFrontmatter(std::string_view text) {
  return split(text, true);
}

Frontmatter splitYamlFrontmatterInPlace(std::string&& text) {
  const std::string_view view = text;
  return split(view, true, &text);
}

std::string decodeYamlDoubleQuoted(std::string_view inner) {
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    if (c != '\\' || i + 1 == inner.size()) {
      out += c;
      continue;
    }
    const char e = inner[i + 1];
    std::size_t hexDigits = 0;
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '/':
        out += '/';
        break;
      case ' ':
        out += ' ';
        break;
      case '\t':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'v':
        out += '\v';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'N':
        base::appendUtf8(out, 0x85);
        break;
      case '_':
        base::appendUtf8(out, 0xA0);
        break;
      case 'L':
        base::appendUtf8(out, 0x2028);
        break;
      case 'P':
        base::appendUtf8(out, 0x2029);
        break;
      case 'x':
        hexDigits = 2;
        break;
      case 'u':
        hexDigits = 4;
        break;
      case 'U':
        hexDigits = 8;
        break;
      default:
        // Not an escape YAML knows: kept as written.
        out += c;
        continue;
    }
    if (hexDigits == 0) {
      ++i;
      continue;
    }
    const std::optional<char32_t> cp = base::hexValueAt(inner, i + 2, hexDigits);
    if (!cp) {
      out += c;
      continue;
    }
    // appendUtf8 writes U+FFFD for a surrogate or a value past U+10FFFF.
    base::appendUtf8(out, *cp);
    i += 1 + hexDigits;
  }
  return out;
}

}  // namespace ostrivel::reader
