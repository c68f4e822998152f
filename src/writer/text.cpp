#include "writer/text.hpp"

#include "base/path.hpp"
#include "base/strings.hpp"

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

std::string yamlString(std::string_view text) {
  if (text.empty()) return "\"\"";
  for (char c : text) {
    const bool bare = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '/';
    if (!bare) return yamlScalar(text);
  }
  return std::string(text);
}

std::string yamlScalar(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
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
      out += ' ';
    } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0xfffe || c == 0xffff) {
      // Raw control characters make a TOML string or a YAML document invalid
      // (a carriage return would end the front matter's line), and YAML also
      // refuses the C1 range and the two last BMP code points.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xf];
    } else {
      out.append(text.substr(pos, r.len));
    }
    pos += r.len;
  }
  out += '"';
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

bool isSinglePathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string pathComponent(std::string_view name) {
  return isSinglePathComponent(name) ? std::string(name) : safeSlug(name);
}

}  // namespace ostrivel::writer
