#include "base/toml_text.hpp"

#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

bool isTomlBlank(char c) {
  return c == ' ' || c == '\t';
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
    if (const std::optional<char> control = controlEscape(e)) {
      out += *control;
      continue;
    }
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
      case 'e':
        out += '\x1b';
        break;
      case 'u':
      case 'U': {
        const std::size_t n = e == 'u' ? 4 : 8;
        std::optional<char32_t> cp = hexValueAt(s, i, n);
        if (!cp) return std::nullopt;
        i += n;
        // A surrogate pair, as JSON writes characters past the BMP.
        if (*cp >= 0xD800 && *cp <= 0xDBFF && s.substr(i, 2) == "\\u") {
          const std::optional<char32_t> low = hexValueAt(s, i + 2, 4);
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

std::optional<std::vector<std::string>> parseTomlKeyPrefix(std::string_view text,
                                                           std::size_t& pos) {
  std::vector<std::string> path;
  std::size_t i = pos;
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
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    pos = i;
    return path;
  }
}

std::optional<std::vector<std::string>> parseTomlKeyPath(std::string_view text) {
  std::size_t pos = 0;
  auto path = parseTomlKeyPrefix(text, pos);
  if (!path || pos != text.size()) return std::nullopt;
  return path;
}

namespace {

// Where the scan of a value stands at the end of a line.
struct ValueScan {
  enum class Open { kNone, kBasic, kLiteral } string = Open::kNone;  // a multi-line string
  int depth = 0;  // arrays and inline tables not yet closed
};

// Moves `i` past the three quotes at `i` that close a multi-line string,
// and past up to two more quotes, which still belong to the string's text.
void closeMultiLine(std::string_view line, std::size_t& i, char quote) {
  i += 3;
  for (int extra = 0; extra < 2 && i < line.size() && line[i] == quote; ++extra) ++i;
}

// Scans one line of a value from `i` on; true when the value ends on it.
bool scanValueLine(std::string_view line, std::size_t i, ValueScan& scan) {
  using Open = ValueScan::Open;
  while (i < line.size()) {
    const char c = line[i];
    if (scan.string == Open::kBasic) {
      if (c == '\\') {
        i += 2;
      } else if (line.substr(i, 3) == "\"\"\"") {
        closeMultiLine(line, i, '"');
        scan.string = Open::kNone;
      } else {
        ++i;
      }
      continue;
    }
    if (scan.string == Open::kLiteral) {
      if (line.substr(i, 3) == "'''") {
        closeMultiLine(line, i, '\'');
        scan.string = Open::kNone;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '#') break;  // a comment runs to the end of the line
    if (c == '"') {
      if (line.substr(i, 3) == "\"\"\"") {
        scan.string = Open::kBasic;
        i += 3;
        continue;
      }
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c == '\'') {
      if (line.substr(i, 3) == "'''") {
        scan.string = Open::kLiteral;
        i += 3;
        continue;
      }
      const std::size_t end = line.find('\'', i + 1);
      i = end == std::string_view::npos ? line.size() : end + 1;
      continue;
    }
    if (c == '[' || c == '{') ++scan.depth;
    if (c == ']' || c == '}') --scan.depth;
    ++i;
  }
  return scan.string == Open::kNone && scan.depth <= 0;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isTomlBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isTomlBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A header line from its first "[" at `i`.
void scanHeader(std::string_view line, std::size_t i, TomlStatement& st) {
  const bool array = line.substr(i, 2) == "[[";
  st.kind = array ? TomlStatement::Kind::kArrayTable : TomlStatement::Kind::kTable;
  const std::size_t start = i + (array ? 2 : 1);
  std::size_t pos = start;
  auto path = parseTomlKeyPrefix(line, pos);
  bool closed = path.has_value() && line.substr(pos, array ? 2 : 1) == (array ? "]]" : "]");
  if (closed) {
    const std::size_t after = pos + (array ? 2 : 1);
    const std::string_view rest = trimBlanks(line.substr(after));
    closed = rest.empty() || rest.front() == '#';
  }
  if (closed) {
    st.path = std::move(path);
    st.text = trimBlanks(line.substr(start, pos - start));
    return;
  }
  // Not a header TOML reads; its name is what stands between the brackets.
  std::string_view name = line.substr(start);
  if (const std::size_t close = name.rfind(']'); close != std::string_view::npos) {
    name = name.substr(0, close);
  }
  while (name.ends_with(']')) name.remove_suffix(1);
  st.text = trimBlanks(name);
}

}  // namespace

std::vector<TomlStatement> scanTomlStatements(const std::vector<std::string_view>& lines) {
  using Kind = TomlStatement::Kind;
  std::vector<TomlStatement> out;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string_view line = lines[n];
    TomlStatement st;
    st.first = st.last = n;
    std::size_t i = 0;
    while (i < line.size() && isTomlBlank(line[i])) ++i;
    if (i == line.size()) {
      st.kind = Kind::kBlank;
    } else if (line[i] == '#') {
      st.kind = Kind::kComment;
    } else if (line[i] == '[') {
      scanHeader(line, i, st);
    } else {
      std::size_t pos = i;
      auto path = parseTomlKeyPrefix(line, pos);
      if (path && pos < line.size() && line[pos] == '=') {
        st.kind = Kind::kKeyValue;
        st.text = trimBlanks(line.substr(i, pos - i));
        st.path = std::move(path);
        ValueScan scan;
        bool done = scanValueLine(line, pos + 1, scan);
        while (!done && n + 1 < lines.size()) done = scanValueLine(lines[++n], 0, scan);
        st.last = n;
      }
    }
    out.push_back(std::move(st));
  }
  return out;
}

namespace {

// Moves `i` past blanks, line breaks and comments.
void skipGaps(std::string_view s, std::size_t& i) {
  while (i < s.size()) {
    if (isTomlBlank(s[i]) || s[i] == '\r' || s[i] == '\n') {
      ++i;
    } else if (s[i] == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else {
      return;
    }
  }
}

std::optional<std::size_t> skipValue(std::string_view s, std::size_t i);
std::optional<TomlInlineTable> readInlineTable(std::string_view s, std::size_t i);

// The end of the string of either kind that opens at `s[i]`.
std::optional<std::size_t> skipString(std::string_view s, std::size_t i) {
  const char quote = s[i];
  const std::string_view triple = quote == '"' ? "\"\"\"" : "'''";
  if (s.substr(i, 3) == triple) {
    for (i += 3; i < s.size();) {
      if (quote == '"' && s[i] == '\\') {
        i += 2;
      } else if (s.substr(i, 3) == triple) {
        closeMultiLine(s, i, quote);
        return i;
      } else {
        ++i;
      }
    }
    return std::nullopt;
  }
  for (++i; i < s.size() && s[i] != '\n'; ++i) {
    if (quote == '"' && s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The end of the array that opens at `s[i]`.
std::optional<std::size_t> skipArray(std::string_view s, std::size_t i) {
  ++i;
  while (true) {
    skipGaps(s, i);
    if (i >= s.size()) return std::nullopt;
    if (s[i] == ']') return i + 1;
    const std::optional<std::size_t> end = skipValue(s, i);
    if (!end) return std::nullopt;
    i = *end;
    skipGaps(s, i);
    if (i < s.size() && s[i] == ',') {
      ++i;
    } else if (i < s.size() && s[i] == ']') {
      return i + 1;
    } else {
      return std::nullopt;
    }
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the value that starts at `s[i]`.
std::optional<std::size_t> skipValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return std::nullopt;
  if (s[i] == '"' || s[i] == '\'') return skipString(s, i);
  if (s[i] == '[') return skipArray(s, i);
  if (s[i] == '{') {
    auto table = readInlineTable(s, i);
    if (!table) return std::nullopt;
    return i + table->end;
  }
  // A number, a boolean, a date or a time.
  constexpr std::string_view kEnds = " \t\r\n,]}#";
  const std::size_t start = i;
  while (i < s.size() && kEnds.find(s[i]) == std::string_view::npos) ++i;
  if (i == start) return std::nullopt;
  // A date and its time may stand a blank apart.
  if (i - start == 10 && s[start + 4] == '-' && s[start + 7] == '-' && i + 1 < s.size() &&
      s[i] == ' ' && isDigit(s[i + 1])) {
    for (++i; i < s.size() && kEnds.find(s[i]) == std::string_view::npos;) ++i;
  }
  return i;
}

// The inline table that opens at `s[i]`; its offsets count from `i`.
std::optional<TomlInlineTable> readInlineTable(std::string_view s, std::size_t i) {
  const std::size_t base = i;
  TomlInlineTable table;
  ++i;
  skipGaps(s, i);
  if (i < s.size() && s[i] == '}') {
    table.end = i + 1 - base;
    return table;
  }
  while (true) {
    TomlInlineEntry entry;
    entry.keyBegin = i - base;
    std::size_t pos = i;
    auto path = parseTomlKeyPrefix(s, pos);
    if (!path || pos >= s.size() || s[pos] != '=') return std::nullopt;
    std::size_t keyEnd = pos;
    while (keyEnd > i && isTomlBlank(s[keyEnd - 1])) --keyEnd;
    entry.keyEnd = keyEnd - base;
    entry.path = std::move(*path);
    ++pos;
    while (pos < s.size() && isTomlBlank(s[pos])) ++pos;
    const std::optional<std::size_t> end = skipValue(s, pos);
    if (!end) return std::nullopt;
    entry.valueBegin = pos - base;
    entry.valueEnd = *end - base;
    table.entries.push_back(std::move(entry));
    i = *end;
    skipGaps(s, i);
    if (i < s.size() && s[i] == ',') {
      ++i;
      skipGaps(s, i);
      if (i < s.size() && s[i] == '}') break;  // a trailing comma
    } else if (i < s.size() && s[i] == '}') {
      break;
    } else {
      return std::nullopt;
    }
  }
  table.end = i + 1 - base;
  return table;
}

}  // namespace

std::optional<TomlInlineTable> parseTomlInlineTable(std::string_view text) {
  if (!text.starts_with('{')) return std::nullopt;
  return readInlineTable(text, 0);
}

}  // namespace ostrivel::base
