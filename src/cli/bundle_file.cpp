#include "cli/bundle_file.hpp"

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/strings.hpp"
#include "base/text_sink.hpp"
#include "schema/bundle_json.hpp"

namespace ostrivel::cli {

Status writeJSONBytes(const std::string& path, std::string_view bytes) {
  return base::writeOutputFile(path, bytes, 0600);
}

Status writeJSON(const std::string& path, const schema::Bundle& bundle) {
  return base::writeOutputStream(
      path, [&](base::TextSink& sink) { return schema::encodeBundleTo(sink, bundle); }, 0600);
}

Result<schema::Bundle> readJSON(const std::string& path) { return schema::decodeBundleFile(path); }

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  auto pieces = base::splitNewline(text);
  // A trailing line feed leaves an empty last piece, which is not a line.
  if (pieces.back().empty()) pieces.pop_back();
  out.reserve(pieces.size());
  for (auto p : pieces) out.emplace_back(base::trimChars(p, " \t\r"));
  return out;
}

Result<std::vector<std::string>> readLinesIfSet(const std::string& path) {
  if (path.empty()) return std::vector<std::string>{};
  TRY_ASSIGN(const std::string text, base::readFile(path));
  std::vector<std::string> terms;
  for (auto& line : splitLines(text)) {
    if (!line.empty()) terms.push_back(std::move(line));
  }
  return terms;
}

}  // namespace ostrivel::cli
