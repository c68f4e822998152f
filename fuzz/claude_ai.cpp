// The Claude web app project text: its fenced block and its sections.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/claude_ai.hpp"
#include "schema/bundle.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(reader::extractFirstFencedBlock(text).size() <= text.size());
  auto bundle = schema::newBundle("claude-ai", "/home/user/claude-ai");
  reader::parseClaudeAISections(text, bundle);
  return 0;
}
