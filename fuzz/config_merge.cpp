// The config.toml merge: planned and committed over a fuzzed file with
// requested keys drawn from the input. A refused merge leaves the file byte
// for byte as it was; only a file that parses is merged, into one that
// parses.

#include <cstdint>
#include <string>
#include <toml++/toml.h>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "writer/codex_config.hpp"
#include "writer/file_writer.hpp"

using namespace ostrivel;

namespace {

bool parses(const std::string& text) {
  try {
    (void)toml::parse(text);
    return true;
  } catch (const toml::parse_error&) {
    return false;
  }
}

const char* const kTables[] = {"mcp_servers.\"github\"", "mcp_servers.github", "mcp_servers.\"a b\"",
                               "mcp_servers", "profiles.x"};
const char* const kKeys[] = {"command", "args", "env", "url", "enabled", "model"};
const char* const kRaw[] = {"true", "[\"a\", \"b\"]", "{ \"K\" = \"v\" }", "1", "[]"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  writer::CodexConfigEdit edit;
  int n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n; ++i) {
    auto& table = edit.tables[in.PickValueInArray(kTables)];
    const char* key = in.PickValueInArray(kKeys);
    if (in.ConsumeBool()) {
      table[key] = writer::TomlValue::raw(in.PickValueInArray(kRaw));
    } else {
      table[key] = writer::TomlValue::plain(in.ConsumeRandomLengthString(24));
    }
  }
  if (in.ConsumeBool()) edit.scalars["model_reasoning_effort"] = in.ConsumeRandomLengthString(16);
  std::string before = in.ConsumeRemainingBytesAsString();

  const std::string& dir = fuzz::scratchDir();
  const std::string path = dir + "/config.toml";
  fuzz::writeWhole(path, before);
  writer::TargetRoot target(dir, writer::WriteOptions{});
  auto plan = writer::planCodexConfig(target, {edit});
  if (plan && plan->replace) {
    Status committed = writer::commitCodexConfig(target, *plan);
    if (!committed) {
      FUZZ_CHECK(fuzz::readWhole(path) == before);
      return 0;
    }
    std::string after = fuzz::readWhole(path);
    FUZZ_CHECK(after == plan->after);
    FUZZ_CHECK(parses(before));
    FUZZ_CHECK(parses(after));
  } else {
    FUZZ_CHECK(fuzz::readWhole(path) == before);
  }
  return 0;
}
