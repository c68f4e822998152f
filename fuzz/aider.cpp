// The Aider conventions text: its memory sections, the conventions file
// names and the .aider.conf.yml model.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/aider.hpp"
#include "schema/bundle.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto bundle = schema::newBundle("aider", "/home/user/project");
  reader::extractAiderMemories(text, bundle);
  for (const auto& m : bundle.Memories) FUZZ_CHECK(m.ID.starts_with("mem-aider-"));
  (void)reader::isAiderConventionsName(text);
  (void)reader::aiderConfigModel(text);
  return 0;
}
