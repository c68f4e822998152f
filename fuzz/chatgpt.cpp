// The ChatGPT text parsers: custom instructions, fenced blocks, memory
// lists, numbered and blank-line splits.

#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/chatgpt.hpp"

using namespace ostrivel;
namespace chatgpt = ostrivel::reader::chatgpt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto [first, second] = chatgpt::splitInstructions(text);
  FUZZ_CHECK(first.size() + second.size() <= text.size());
  FUZZ_CHECK(chatgpt::extractFencedBlock(text).size() <= text.size());
  (void)chatgpt::parseMemoryList(text);
  (void)chatgpt::splitNumbered(text);
  (void)chatgpt::splitBlankLines(text);
  (void)chatgpt::looksLikeNumberedStart(text);
  FUZZ_CHECK(chatgpt::stripNumberPrefix(text).size() <= text.size());
  for (std::size_t n : {0, 1, 3, 80}) {
    // At most the text, or its first `n` characters and the three bytes of "…".
    FUZZ_CHECK(chatgpt::firstN(text, n).size() <= text.size() + 3);
  }
  return 0;
}
