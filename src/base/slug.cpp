#include "base/slug.hpp"

#include "base/strings.hpp"

namespace ostrivel::base {

std::string safeSlug(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Rune r = decodeRune(text, i);
    i += r.len;
    const char32_t c = r.valid ? toLowerRune(r.cp) : kReplacementChar;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  // No dash ever leads, so only a trailing one can be left.
  if (!out.empty() && out.back() == '-') out.pop_back();
  if (out.empty()) return "unnamed";
  return out;
}

}  // namespace ostrivel::base
