// The TOML line reader: the statement scanner puts every line in exactly one
// statement, in order; the key and string decoders and the config.toml MCP
// reader (toml++ first, the line rule for a file toml++ refuses) take any
// text without fault.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/toml_text.hpp"
#include "fuzz_support.hpp"
#include "reader/codex_config.hpp"
#include "schema/bundle.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  auto statements = base::scanTomlStatements(lines);
  std::size_t next = 0;
  for (const auto& st : statements) {
    FUZZ_CHECK(st.first == next);
    FUZZ_CHECK(st.last >= st.first && st.last < lines.size());
    next = st.last + 1;
  }
  FUZZ_CHECK(next == lines.size());

  (void)base::decodeTomlBasicString(text);
  (void)base::parseTomlKeyPath(text);
  std::size_t pos = 0;
  auto prefix = base::parseTomlKeyPrefix(text, pos);
  if (!prefix) FUZZ_CHECK(pos == 0);
  FUZZ_CHECK(pos <= text.size());
  (void)reader::parseTomlString(text);
  (void)reader::parseTomlStringArray(text);
  (void)reader::parseTomlInlineStringMap(text);

  const std::string& dir = fuzz::scratchDir();
  fuzz::writeWhole(dir + "/config.toml", text);
  auto bundle = schema::newBundle("codex", dir);
  (void)reader::readCodexMCPConfig(dir, bundle);
  return 0;
}
