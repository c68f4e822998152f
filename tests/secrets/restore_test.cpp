// Putting the target's own values back into a redacted copy, line by line.

#include "secrets/restore.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ostrivel::secrets {
namespace {

TEST(WithTargetValues, PutsBackWhatOneLineOfTheTargetShows) {
  struct Case {
    const char* name;
    const char* copy;
    const char* target;
    // The text written; empty: the copy as it is.
    std::string want;
    // The lines the target shows no line for.
    std::vector<std::size_t> untold;
  };
  const Case cases[] = {
      {"nothing redacted", "a = 1\n", "b = 2\n", "a = 1\n", {}},
      {"the one line elsewhere", "key = \"<REDACTED>\"\nx = 1", "x = 0\ny = 0\nkey = \"live\"\n",
       "key = \"live\"\nx = 1", {}},
      {"the line of the same table", "[a]\nk = \"<REDACTED>\"\n[b]\nk = \"<REDACTED>\"\n",
       "[b]\nk = \"two\"\n\n[a]\nk = \"one\"\n", "[a]\nk = \"one\"\n[b]\nk = \"two\"\n", {}},
      {"not in a table the copy's line is in", "[a]\nk = \"<REDACTED>\"\n",
       "k = \"v\"\n[b]\nk = \"w\"\n", "", {2}},
      {"two placeholders on a line", "url = \"postgres://<REDACTED>:<REDACTED>@db/x\"\n",
       "url = \"postgres://admin:pw@db/x\"\n", "url = \"postgres://admin:pw@db/x\"\n", {}},
      {"a value must stand where a placeholder was", "key = \"<REDACTED>\"\n", "key = \"\"\n", "",
       {1}},
      {"no line matches", "key = \"<REDACTED_AWS_KEY>\"\n", "other = \"v\"\n", "", {1}},
      {"two lines match", "k = \"<REDACTED>\"\n", "k = \"a\"\nk = \"b\"\n", "", {1}},
      // Of two that fit, the one after what the copy's line is after.
      {"a key under each heading",
       "## prod\nK=<REDACTED>\nS=<REDACTED>\n## dev\nK=<REDACTED>\nS=<REDACTED>\n",
       "## dev\nK=d1\nS=d2\n\n## prod\nK=p1\nS=p2\n",
       "## prod\nK=p1\nS=p2\n## dev\nK=d1\nS=d2\n", {}},
      {"nothing before the first line", "K=<REDACTED>\nx\nK=<REDACTED>\n", "K=1\nx\nK=2\n",
       "K=<REDACTED>\nx\nK=2\n", {1}},
      {"nothing before tells them apart", "x\nK=<REDACTED>\n", "K=1\nx\nK=2\nx\nK=3\n", "",
       {2}},
      {"the same line twice is one", "k = \"<REDACTED>\"\n", "k = \"v\"\nx = 1\nk = \"v\"\n",
       "k = \"v\"\n", {}},
      {"a placeholder alone says nothing of its line", "<REDACTED_PRIVATE_KEY>\n",
       "-----BEGIN KEY-----\n", "", {1}},
      {"a quoted placeholder alone neither", "\"<REDACTED>\"\n", "\"v\"\n", "", {1}},
      {"not a placeholder", "k = \"<REDACTED\"\n", "k = \"v\"\n", "k = \"<REDACTED\"\n", {}},
      // Each line on its own: one the target lacks keeps its placeholder.
      {"a line the target lacks",
       "A=<REDACTED_OPENAI_KEY>\nB=<REDACTED_OPENAI_KEY>\nnote\n", "A=live\n",
       "A=live\nB=<REDACTED_OPENAI_KEY>\nnote\n", {2}},
      {"a line changed besides its value", "x = \"<REDACTED>\" # new\ny = \"<REDACTED>\"\n",
       "x = \"a\" # old\ny = \"b\"\n", "x = \"<REDACTED>\" # new\ny = \"b\"\n", {1}},
      // Told, though it has no value to give.
      {"the target's line holds a placeholder too", "K=<REDACTED>\nL=<REDACTED>\n",
       "K=\"<REDACTED>\"\nL=2\n", "K=\"<REDACTED>\"\nL=2\n", {}},
      // The quotes of a placeholder alone are the copy's way of writing the
      // value; the target may write it otherwise.
      {"quoted in the copy, bare in the target", "export KEY=\"<REDACTED>\"\n",
       "export KEY=sk-live\n", "export KEY=sk-live\n", {}},
      {"the other quotes", "api_key = \"<REDACTED_OPENAI_KEY>\"\n", "api_key = 'sk-live'\n",
       "api_key = 'sk-live'\n", {}},
      {"bare in the copy, quoted in the target", "KEY=<REDACTED>\n", "KEY=\"sk live\"\n",
       "KEY=\"sk live\"\n", {}},
      {"a comment after the value", "token = \"<REDACTED>\" # prod\n", "token = abc # prod\n",
       "token = abc # prod\n", {}},
      {"a bare value is one word", "token = \"<REDACTED>\"\n", "token = abc def\n", "", {1}},
      {"quotes that do not close", "token = \"<REDACTED>\"\n", "token = \"abc\n", "", {1}},
      // The copy's line ends stay whatever the target's.
      {"CRLF copy, LF target", "# n\r\nK=<REDACTED_AWS_KEY>\r\nR=eu\r\n", "K=AKIALIVE\nR=us\n",
       "# n\r\nK=AKIALIVE\r\nR=eu\r\n", {}},
      {"LF copy, CRLF target", "K=<REDACTED_AWS_KEY>\nR=eu\n", "K=AKIALIVE\r\nR=us\r\n",
       "K=AKIALIVE\nR=eu\n", {}},
      {"CRLF tables", "[a]\r\nk = \"<REDACTED>\"\r\n", "[a]\nk = \"v\"\n", "[a]\r\nk = \"v\"\r\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TargetValues got = withTargetValues(c.copy, c.target);
    EXPECT_EQ(got.Text, c.want.empty() ? std::string(c.copy) : c.want);
    EXPECT_EQ(got.Untold, c.untold);
    EXPECT_EQ(got.told(), c.untold.empty());
  }
}

TEST(WithTargetValues, NamesTheLinesItKeptAndThoseItCouldNotTell) {
  const TargetValues got = withTargetValues(
      "a\nK=<REDACTED>\nL=<REDACTED>\nM=<REDACTED>\nN=<REDACTED>\n", "M=3\nK=1\nN=<REDACTED>\n");
  EXPECT_EQ(got.Text, "a\nK=1\nL=<REDACTED>\nM=3\nN=<REDACTED>\n");
  EXPECT_EQ(got.Kept, (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(got.Untold, (std::vector<std::size_t>{3}));
  EXPECT_EQ(lineList(got.Untold), "line 3");
  EXPECT_EQ(lineList(got.Kept), "lines 2, 4");
}

}  // namespace
}  // namespace ostrivel::secrets
