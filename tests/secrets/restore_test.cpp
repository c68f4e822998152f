// Putting the target's own values back into a redacted copy, line by line.

#include "secrets/restore.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrivel::secrets {
namespace {

TEST(WithTargetValues, PutsBackOnlyWhatOneLineOfTheTargetShows) {
  struct Case {
    const char* name;
    const char* copy;
    const char* target;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"nothing redacted", "a = 1\n", "b = 2\n", "a = 1\n"},
      {"the one line elsewhere", "key = \"<REDACTED>\"\nx = 1", "x = 0\ny = 0\nkey = \"live\"\n",
       "key = \"live\"\nx = 1"},
      {"the line of the same table", "[a]\nk = \"<REDACTED>\"\n[b]\nk = \"<REDACTED>\"\n",
       "[b]\nk = \"two\"\n\n[a]\nk = \"one\"\n", "[a]\nk = \"one\"\n[b]\nk = \"two\"\n"},
      {"not in a table the copy's line is in", "[a]\nk = \"<REDACTED>\"\n",
       "k = \"v\"\n[b]\nk = \"w\"\n", std::nullopt},
      {"two placeholders on a line", "url = \"postgres://<REDACTED>:<REDACTED>@db/x\"\n",
       "url = \"postgres://admin:pw@db/x\"\n", "url = \"postgres://admin:pw@db/x\"\n"},
      {"a value must stand where a placeholder was", "key = \"<REDACTED>\"\n", "key = \"\"\n",
       std::nullopt},
      {"no line matches", "key = \"<REDACTED_AWS_KEY>\"\n", "other = \"v\"\n", std::nullopt},
      {"two lines match", "k = \"<REDACTED>\"\n", "k = \"a\"\nk = \"b\"\n", std::nullopt},
      {"the same line twice is one", "k = \"<REDACTED>\"\n", "k = \"v\"\nx = 1\nk = \"v\"\n",
       "k = \"v\"\n"},
      {"a placeholder alone says nothing of its line", "<REDACTED_PRIVATE_KEY>\n",
       "-----BEGIN KEY-----\n", std::nullopt},
      {"not a placeholder", "k = \"<REDACTED\"\n", "k = \"v\"\n", "k = \"<REDACTED\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(withTargetValues(c.copy, c.target), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::secrets
