#include "writer/text.hpp"

#include <re2/re2.h>

#include <cassert>
#include <unordered_map>
#include <unordered_set>

#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/main_frame.hpp"

namespace ostrivel::writer {

std::string singleLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += ' ';
    } else if (c != '\r') {
      out += c;
    }
  }
  return std::string(base::trimSpace(out));
}

namespace {

// Up to four bytes of `text` as `singleLine` folds them (a line feed a space,
// a carriage return left out), each with its place in `text`.
struct FoldedBytes {
  std::array<char, 4> bytes{};
  std::array<std::size_t, 4> at{};
  std::size_t n = 0;
  [[nodiscard]] std::string_view view() const { return {bytes.data(), n}; }
};

// The first folded bytes of `text` from `begin` on, before `end`.
FoldedBytes foldedAfter(std::string_view text, std::size_t begin, std::size_t end) {
  FoldedBytes f;
  for (std::size_t i = begin; i < end && f.n < f.bytes.size(); ++i) {
    if (text[i] == '\r') continue;
    f.bytes[f.n] = text[i] == '\n' ? ' ' : text[i];
    f.at[f.n++] = i;
  }
  return f;
}

// The last folded bytes of `text` before `end`, from `begin` on, in order.
FoldedBytes foldedBefore(std::string_view text, std::size_t begin, std::size_t end) {
  FoldedBytes f;
  std::size_t n = 0;
  for (std::size_t i = end; i > begin && n < f.bytes.size();) {
    --i;
    if (text[i] == '\r') continue;
    ++n;
    f.bytes[f.bytes.size() - n] = text[i] == '\n' ? ' ' : text[i];
    f.at[f.at.size() - n] = i;
  }
  // Moved to the front.
  for (std::size_t k = 0; k < n; ++k) {
    f.bytes[k] = f.bytes[f.bytes.size() - n + k];
    f.at[k] = f.at[f.at.size() - n + k];
  }
  f.n = n;
  return f;
}

}  // namespace

std::string_view singleLineSpan(std::string_view text) {
  // `base::trimSpace` of the folded text, found a few folded bytes at a
  // time: folding joins the bytes around a carriage return, which may make
  // a blank of them.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (true) {
    const FoldedBytes f = foldedAfter(text, begin, end);
    if (f.n == 0) return {};
    const base::Rune r = base::decodeRune(f.view(), 0);
    if (!r.valid || !base::isUnicodeSpace(r.cp)) {
      begin = f.at[0];
      break;
    }
    begin = f.at[r.len - 1] + 1;
  }
  while (end > begin) {
    const FoldedBytes f = foldedBefore(text, begin, end);
    // Never empty: the byte at `begin` is folded and no blank.
    assert(f.n > 0);
    // Back to the start of the last character, as `base::trimSpace` steps.
    std::size_t p = f.n - 1;
    while (p > 0 && (static_cast<unsigned char>(f.bytes[p]) & 0xC0) == 0x80 && f.n - p < 4) --p;
    const base::Rune r = base::decodeRune(f.view(), p);
    if (!r.valid || p + r.len != f.n || !base::isUnicodeSpace(r.cp)) break;
    end = f.at[p];
  }
  return text.substr(begin, end - begin);
}

void appendHeading(std::string& out, std::string_view lead, std::string_view text) {
  out += lead;
  out += singleLine(text);
  out += '\n';
}

void appendPromptText(std::string& out, std::string_view description, std::string_view text) {
  for (const std::string_view part : promptTextParts(description, text)) out += part;
}

std::array<std::string_view, 4> promptTextParts(std::string_view description,
                                                std::string_view text) {
  text = base::trimSpace(text);
  const std::size_t at =
      description.empty() ? layout::firstLineGuardAt(text) : std::string_view::npos;
  if (at == std::string_view::npos) return {text, "", "", "\n"};
  return {text.substr(0, at), "\\", text.substr(at), "\n"};
}

std::string yamlString(std::string_view text) {
  if (text.empty()) return "\"\"";
  for (char c : text) {
    const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '/';
    if (!bare) return yamlScalar(text);
  }
  return std::string(text);
}

namespace {

// The inside of `yamlScalar`, a line feed kept as "\n" when `keepLineFeeds`.
void appendQuotedInside(std::string& out, std::string_view text, bool keepLineFeeds) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Rune r = base::decodeRune(text, pos);
    const char32_t c = r.cp;
    if (!r.valid) {
      // Neither format accepts a byte that is not UTF-8.
      base::appendUtf8(out, base::kReplacementChar);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += keepLineFeeds ? "\\n" : " ";
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfffe ||
               c == 0xffff) {
      // Raw control characters make a TOML string or a YAML document invalid
      // (a carriage return would end the front matter's line), and YAML also
      // refuses the C1 range and the two last BMP code points; it reads the
      // two Unicode separators as line breaks and folds them to a space.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
    } else {
      out.append(text.substr(pos, r.len));
    }
    pos += r.len;
  }
}

// `yamlScalar`, a line feed kept as "\n" when `keepLineFeeds`.
std::string quotedScalar(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  appendQuotedInside(out, text, keepLineFeeds);
  out += '"';
  return out;
}

}  // namespace

void appendYamlScalarInside(std::string& out, std::string_view text) {
  appendQuotedInside(out, text, false);
}

std::string yamlScalar(std::string_view text) {
  return quotedScalar(text, false);
}

std::string yamlScalarKeepingLines(std::string_view text) {
  return quotedScalar(text, true);
}

namespace {

// Plain scalars that YAML resolves to something other than a string: the
// booleans and nulls of YAML 1.1 and 1.2 (in any letter case, "y" and "n"
// included), numbers in every base and form either version knows
// ("1_000", "0o17", "1e3", ".5", "190:20:30", ".inf"), dates and times, and
// the merge and value keys.
bool resolvesToNonString(std::string_view text) {
  static const re2::RE2 kWord("(?i)y|n|yes|no|true|false|on|off|null|~|<<|=");
  static const re2::RE2 kNumberOrDate(
      "[-+]?(?:\\.[0-9_]+|[0-9][0-9_]*(?:\\.[0-9_]*)?)(?:[eE][-+]?[0-9]+)?"
      "|[-+]?0[bBoOxX][0-9a-fA-F_]+"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\\.[0-9_]*)?"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "(?:(?:[Tt]|[ \t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]*)?"
      "(?:[ \t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)?");
  // Every word is at most five bytes long, and every number or date starts
  // with a digit, a sign or a dot: most text needs no match at all.
  if (text.empty()) return false;
  const re2::StringPiece piece(text.data(), text.size());
  if (text.size() <= 5 && re2::RE2::FullMatch(piece, kWord)) return true;
  const char first = text.front();
  const bool numeric =
      (first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.';
  return numeric && re2::RE2::FullMatch(piece, kNumberOrDate);
}

}  // namespace

bool isBareFrontmatterValue(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(text.front()) != std::string_view::npos) return false;
  if (text.back() == ':' || text.back() == '"' || text.back() == '\'') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Rune r = base::decodeRune(text, pos);
    const char32_t c = r.cp;
    if (!r.valid || c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 ||
        c == 0xfeff || c == 0xfffe || c == 0xffff) {
      return false;
    }
    // YAML trims only spaces and tabs, the front-matter readers every
    // Unicode blank: neither may stand at an end.
    if ((pos == 0 || pos + r.len == text.size()) && base::isUnicodeSpace(c)) return false;
    pos += r.len;
  }
  return !resolvesToNonString(text);
}

std::string yamlSafeString(std::string_view text) {
  std::string out = yamlString(text);
  if (out.empty() || out.front() == '"') return out;
  return text == "-" || resolvesToNonString(text) ? yamlScalar(text) : out;
}

std::string yamlFrontmatterValue(std::string_view text) {
  return isBareFrontmatterValue(text) ? std::string(text) : yamlScalar(text);
}

std::string frontmatterKey(std::string_view key) {
  // YAML reads at most 1,024 characters as a key on one line, quotes and
  // escapes included. A cut key of 128 bytes stays below that even when
  // every byte is written as a six-character escape.
  constexpr std::size_t kYamlKeyMaxBytes = 1024;
  constexpr std::size_t kCutKeyBytes = 128;
  std::string out = yamlFrontmatterValue(key);
  if (out.size() > kYamlKeyMaxBytes) {
    out = yamlFrontmatterValue(base::shortenName(key, kCutKeyBytes));
  }
  return out;
}

std::string cleanKestroveRel(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return {};
  std::string cleaned = base::cleanPath(rel);
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with('/') || cleaned.starts_with("../")) {
    return {};
  }
  return cleaned;
}

namespace {

// Whether an element of `path`, split at "/", is longer than a file name may be.
bool hasLongElement(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end - start > base::kNameMaxBytes) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

void appendElement(std::string& path, std::string_view element) {
  if (!path.empty()) path += '/';
  path += element;
}

std::string withElement(std::string_view dir, std::string_view element) {
  std::string out(dir);
  appendElement(out, element);
  return out;
}

// The shortest name `base::shortenName` cuts to: one byte, a dash and the hash.
constexpr std::size_t kShortestCut = 18;

}  // namespace

void CarriedPaths::cutLongElements(const std::vector<std::string_view>& paths) {
  std::vector<std::size_t> longOnes;
  std::vector<std::string> cleanedLong;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Cleaning never makes an element longer; a ".." may take a long one away.
    if (!hasLongElement(paths[i])) continue;
    std::string cleaned = cleanKestroveRel(paths[i]);
    if (cleaned.empty() || !hasLongElement(cleaned)) continue;
    longOnes.push_back(i);
    cleanedLong.push_back(std::move(cleaned));
  }
  if (longOnes.empty()) return;

  // What the other files are written under, and every directory on the way.
  std::vector<bool> isLong(paths.size(), false);
  for (std::size_t i : longOnes) isLong[i] = true;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (isLong[i]) continue;
    std::string cleaned = cleanKestroveRel(paths[i]);
    if (cleaned.empty()) continue;
    for (std::size_t slash = cleaned.find('/'); slash != std::string::npos;
         slash = cleaned.find('/', slash + 1)) {
      taken.insert(cleaned.substr(0, slash));
    }
    taken.insert(std::move(cleaned));
  }

  // Each cut element by the directory it is written in, a NUL, and the
  // element as it stands.
  std::unordered_map<std::string, std::string> cuts;
  for (std::size_t k = 0; k < longOnes.size(); ++k) {
    const std::string_view cleaned = cleanedLong[k];
    std::string out;
    bool placed = true;
    for (std::size_t start = 0; placed;) {
      const std::size_t slash = cleaned.find('/', start);
      const std::size_t end = slash == std::string_view::npos ? cleaned.size() : slash;
      const std::string_view element = cleaned.substr(start, end - start);
      if (element.size() <= base::kNameMaxBytes) {
        appendElement(out, element);
      } else {
        std::string key = out;
        key += '\0';
        key += element;
        auto it = cuts.find(key);
        if (it == cuts.end()) {
          std::string name;
          for (std::size_t limit = base::kNameMaxBytes; limit >= kShortestCut; --limit) {
            std::string candidate = base::shortenName(element, limit);
            if (!taken.contains(withElement(out, candidate))) {
              name = std::move(candidate);
              break;
            }
          }
          placed = !name.empty();
          if (!placed) break;
          taken.insert(withElement(out, name));
          it = cuts.emplace(std::move(key), std::move(name)).first;
        }
        appendElement(out, it->second);
      }
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    cut_.insert_or_assign(std::string(paths[longOnes[k]]), placed ? std::move(out) : std::string());
  }
}

std::string CarriedPaths::of(std::string_view path) const {
  if (!cut_.empty()) {
    if (const auto it = cut_.find(path); it != cut_.end()) return it->second;
  }
  return cleanKestroveRel(path);
}

std::string CarriedPaths::named(std::string_view path) const {
  if (!cut_.empty()) {
    if (const auto it = cut_.find(path); it != cut_.end() && !it->second.empty()) {
      return it->second;
    }
  }
  return std::string(path);
}

bool isSinglePathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string pathComponent(std::string_view name) {
  if (!isSinglePathComponent(name)) return safeSlug(name);
  return base::shortenName(name, base::kSlugMaxBytes);
}

std::string_view memoryTypeOrUser(std::string_view type) {
  return type.empty() ? std::string_view("user") : type;
}

std::string memoryTypePart(std::string_view type) {
  return pathComponent(memoryTypeOrUser(type));
}

std::string typedFileName(std::string_view prefix, std::string_view typePart,
                          std::string_view separator, std::string_view name,
                          std::string_view suffix) {
  const std::size_t frame = prefix.size() + separator.size() + suffix.size();
  // The shortened type part keeps at least its hash (18 bytes) beside the
  // longest slug.
  assert(frame + base::kSlugMaxBytes + 18 <= base::kNameMaxBytes);
  const std::string slug = safeSlug(name);
  std::string out(prefix);
  out += base::shortenName(typePart, base::kNameMaxBytes - frame - slug.size());
  out += separator;
  out += slug;
  out += suffix;
  return out;
}

}  // namespace ostrivel::writer
