// The preview command end to end, the GitHub profile probe answered by the
// local fixture server.

#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

// Runs the preview command against a local HTTP fixture and a temporary home, and compares exit
// status and printed text exactly. The constructor registers replies for two user names; run()
// points the command at that server and that home, and buildPreview() supplies the expected text
// of a first-setup preview. GoogleTest builds a new fixture object for each test, so the request
// log starts empty and entries placed in the home do not carry over.
class PreviewCommand : public ::testing::Test {
 protected:
  PreviewCommand() {
    server_.route("/users/octo", jsonReply(R"({"login":"octo"})"));
    server_.route("/users/limited", jsonReply(R"({"message":"API rate limit exceeded"})", 403));
  }

  RunResult run(std::vector<std::string> args) {
    // The token is planted on purpose: without it in the environment, the later check that no
    // authorization header is sent would prove nothing.
    return runOstrivel(args, "",
                       {{"OSTRIVEL_GITHUB_API_URL", server_.url()},
                        {"GITHUB_TOKEN", "ghp_SHOULD_NOT_BE_SENT"},
                        {"HOME", home_.path()}},
                       home_.path());
  }

  HttpFixtureServer server_;
  TempDir home_;
};

// `found` decides both the profile line and the yes/no answer, while the target always reads "not
// found yet", so callers must leave the home without a setup for that tool.
std::string buildPreview(bool found, const std::string& target) {
  return std::string("Ostrivel preview\n\n") +
         (found ? "GitHub profile found.\n" : "GitHub profile not found.\n") + target +
         " not found yet.\n\nFirst setup supported: " + (found ? "yes" : "no") +
         "\nExisting setup can be kept: yes\nOriginal files will not be changed.\n";
}

TEST_F(PreviewCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row breaks one rule. "Codex" shows that tool names are case-sensitive, and `--build`
  // makes `--github` the required option where a move preview asks for `--from`.
  const Case cases[] = {
      {{"preview", "--from", "codex"}, "error: --to required\n"},
      {{"preview", "--to", "cursor", "--github", "octo"},
       "error: --to must be claude-code or codex\n"},
      {{"preview", "--to", "Codex"}, "error: --to must be claude-code or codex\n"},
      {{"preview", "--build", "--to", "codex"}, "error: --github required for build preview\n"},
      {{"preview", "--to", "codex"}, "error: --from required for move preview\n"},
      {{"preview", "--to", "codex", "--from", "cursor"},
       "error: --from must be claude-code or codex\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // One row names a profile beside a bad target, so this also shows that arguments are checked
  // before the probe goes out.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PreviewCommand, MovePreview) {
  home_.mkdir(".claude");
  home_.write(".codex", "a plain file, not a harness root");
  const RunResult r = run({"preview", "--from", "claude-code", "--to", "codex"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out,
            "Ostrivel preview\n\nClaude Code found.\nCodex not found yet.\n\nMove supported: yes\n"
            "Existing setup can be kept: yes\nOriginal files will not be changed.\n");
  EXPECT_EQ(r.err, "");

  // The same tool on both sides is not a usage error: the preview is still printed and the status
  // is 1, not 2.
  const RunResult same = run({"preview", "--from", "codex", "--to", "codex"});
  EXPECT_EQ(same.exitCode, 1);
  EXPECT_EQ(same.out,
            "Ostrivel preview\n\nCodex not found yet.\nCodex not found yet.\n\nMove supported: no\n"
            "Existing setup can be kept: yes\nOriginal files will not be changed.\n");
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(PreviewCommand, BuildPreviewProbesTheProfileWithoutAToken) {
  // --github alone means a first-setup preview; --from is then ignored.
  const RunResult r =
      run({"preview", "--github", "@octo", "--from", "bogus", "--to", "claude-code"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, buildPreview(true, "Claude Code"));
  EXPECT_EQ(r.err, "");
  const auto reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The leading "@" is dropped before the path is built.
  EXPECT_EQ(reqs[0].target, "/users/octo");
  EXPECT_EQ(reqs[0].header("user-agent"), "ostrivel-preview/latest-20260911");
  EXPECT_FALSE(reqs[0].has("authorization"));
}

TEST_F(PreviewCommand, ProfileNotFound) {
  struct Case {
    std::string name;
    bool requested;
  };
  // "nobody" has no route and "limited" is answered with 403, yet both read as not found. The
  // other names must be refused without a request; "@" has nothing left once its prefix is gone.
  for (const Case& c : {Case{"nobody", true}, Case{"limited", true}, Case{"a/b", false},
                        Case{"a b", false}, Case{"@", false}, Case{"  ", false}}) {
    SCOPED_TRACE(c.name);
    // The log grows across the loop, so only the difference counts: "limited" goes from 1 to 2,
    // then "a/b" stays at 2.
    const std::size_t before = server_.requests().size();
    const RunResult r = run({"preview", "--build", "--github", c.name, "--to", "codex"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, buildPreview(false, "Codex"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server_.requests().size() - before, c.requested ? 1u : 0u);
  }
}

TEST_F(PreviewCommand, UnreachableServiceReadsAsNotFound) {
  // Calls runOstrivel directly because run() would point the command at the working fixture
  // server.
  const RunResult r =
      runOstrivel({"preview", "--build", "--github", "octo", "--to", "codex"}, "",
                  {{"OSTRIVEL_GITHUB_API_URL", "http://127.0.0.1:1"}, {"HOME", home_.path()}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, buildPreview(false, "Codex"));
}

}  // namespace
}  // namespace ostrivel::testing
