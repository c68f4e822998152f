#include "base/toml_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrivel::base {
namespace {

using Path = std::optional<std::vector<std::string>>;

TEST(TomlText, KeyPaths) {
  const struct {
    std::string text;
    Path want;
  } cases[] = {
      {"mcp_servers.fs", std::vector<std::string>{"mcp_servers", "fs"}},
      {" mcp_servers . \"my server\" .\t'a.b' ",
       std::vector<std::string>{"mcp_servers", "my server", "a.b"}},
      {"a.\"x\\u00e9\\\"\"", std::vector<std::string>{"a", "x\u00e9\""}},
      {"\"\"", std::vector<std::string>{""}},
      {"", std::nullopt},
      {"a.", std::nullopt},
      {"a..b", std::nullopt},
      {"a b", std::nullopt},
      {"a.\"open", std::nullopt},
      {"a.'open", std::nullopt},
      {"a.\"bad \\q\"", std::nullopt},
      {"caf\u00e9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseTomlKeyPath(c.text), c.want);
  }
}

TEST(TomlText, BasicStringBodies) {
  const struct {
    std::string body;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "plain"},
      {"tab\\tnl\\nq\\\"bs\\\\esc\\e", "tab\tnl\nq\"bs\\esc\x1b"},
      {"\\u0001\\U0001F600", "\x01\U0001F600"},
      {"\\ud83d\\ude00", "\U0001F600"},  // a surrogate pair is joined
      {"\\ud83d", "\uFFFD"},             // a lone surrogate is replaced
      {"\\u12", std::nullopt},
      {"\\q", std::nullopt},
      {"ends in \\", std::nullopt},
      {"bare \" quote", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(decodeTomlBasicString(c.body), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::base
