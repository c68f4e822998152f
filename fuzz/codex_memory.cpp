// AGENTS.md split at its persistent-context section and its memory blocks:
// any text splits without fault, the instruction a part of the text.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/codex.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const reader::PersistentContext split = reader::splitPersistentContext(text);
  FUZZ_CHECK(split.instruction.size() <= text.size());
  return 0;
}
