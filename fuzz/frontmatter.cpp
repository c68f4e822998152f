// Front matter: the plain and the YAML-aware split, which read a block alike
// but for the double-quoted values of a block YAML refuses, and the in-place
// split, which must give what the copying split gives.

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
  for (auto a = yaml.fields.begin(), b = plain.fields.begin(); a != yaml.fields.end(); ++a, ++b) {
    FUZZ_CHECK(a->first == b->first);
  }

  // A comment line at the end of the block changes no field: YAML skips it,
  // the line rule finds no colon in it, and a block of plain "key: value"
  // lines, read without the parser, reads as the parser reads it.
  if (const std::size_t close = text.find("\n---\n", 4);
      text.starts_with("---\n") && close != std::string_view::npos) {
    std::string commented(text.substr(0, close));
    commented += "\n# c";
    commented += text.substr(close);
    FUZZ_CHECK(reader::splitYamlFrontmatter(commented).fields == yaml.fields);
  }

  auto inPlace = reader::splitYamlFrontmatterInPlace(std::string(text));
  FUZZ_CHECK(inPlace.body == yaml.body);
  FUZZ_CHECK(inPlace.fields == yaml.fields);

  (void)reader::decodeYamlDoubleQuoted(text);
  return 0;
}
