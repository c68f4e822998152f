// The YAML of Goose and Continue through base/yaml: the tree reader, the
// config text reader the writers edit, the model readers, and the Goose
// config.yaml merge, whose result must read back as one document.

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/yaml.hpp"
#include "fuzz_support.hpp"
#include "reader/aider.hpp"
#include "reader/goose.hpp"
#include "schema/bundle.hpp"
#include "writer/goose_config.hpp"
#include "writer/yaml_config.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto docs = base::parseYaml(text);
  if (docs) {
    for (const auto& d : *docs) {
      FUZZ_CHECK(base::sameYaml(d, d));
      if (d.isMapping()) (void)base::findYamlKey(d, "model");
    }
  }
  auto config = writer::parseYamlConfig(text);
  if (config) FUZZ_CHECK(config->lines.size() >= 1 || config->text.empty());

  (void)reader::gooseConfigModel(text);
  (void)reader::aiderConfigModel(text);

  auto bundle = schema::newBundle("claude-code", "/home/user/.claude");
  bundle.Settings.DefaultModel = "model-x";
  auto& server = bundle.MCPServers.emplace_back();
  server.ID = "mcp-github";
  server.Name = "github";
  server.Command = "npx";
  server.Args = {"-y", "server"};
  server.Env = {{"TOKEN", "x"}};
  auto merged = writer::mergeGooseConfig(text, bundle);
  if (merged) {
    // Read back as the next merge reads it (the byte-order mark set aside).
    auto again = writer::parseYamlConfig(*merged);
    if (!again) std::fprintf(stderr, "merged text does not read back: %s\n", again.error().message.c_str());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->docs.size() == 1);
  }
  return 0;
}
