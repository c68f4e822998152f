// Front matter: the plain and the YAML-aware split, and the in-place split,
// which must give what the copying split gives.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "reader/frontmatter.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto plain = reader::splitFrontmatter(text);
  if (plain.fields.empty()) FUZZ_CHECK(plain.body.size() <= text.size());
  FUZZ_CHECK(text.ends_with(plain.body));

  auto yaml = reader::splitYamlFrontmatter(text);
  FUZZ_CHECK(yaml.body == plain.body);
  FUZZ_CHECK(yaml.fields.size() == plain.fields.size());

  auto inPlace = reader::splitYamlFrontmatterInPlace(std::string(text));
  FUZZ_CHECK(inPlace.body == yaml.body);
  FUZZ_CHECK(inPlace.fields == yaml.fields);

  (void)reader::decodeYamlDoubleQuoted(text);
  return 0;
}
