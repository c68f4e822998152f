#include "scrub/interactive.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/strings.hpp"

namespace ostrivel::scrub {
namespace {

using ostrivel::testing::countOf;
using schema::Bundle;

constexpr std::string_view kPrompt =
    "  [a]pply / [k]eep / [A]pply-all / [K]eep-all / [q]uit \u2192 ";

// Four changes in walk order: two e-mail addresses in one preference, a home
// path in another, then the drop of a project memory.
Bundle fourChanges() {
  Bundle b;
  b.User.Preferences = {"mail a@x.io or b@y.io", "/home/alice/src"};
  b.Memories.push_back({.ID = "m", .Name = "plan", .Type = "project", .Body = "x"});
  return b;
}

struct Outcome {
  std::string pref0, pref1;
  bool memoryKept;
  int findings, redactions, dropped;
  std::size_t prompts;
};

TEST(ScrubInteractive, AnswersDecideEachChange) {
  struct Case {
    std::string name, input;
    Outcome want;
  };
  const std::vector<Case> cases = {
      {"end of input before the first answer",
       "",
       {"mail a@x.io or b@y.io", "/home/alice/src", true, 0, 0, 0, 1}},
      {"apply, apply with blanks, keep, then apply-all",
       "\n  a \t\nk\nA\n",
       {"mail <REDACTED_EMAIL> or <REDACTED_EMAIL>", "/home/alice/src", false, 3, 2, 1, 4}},
      {"apply-all takes drops too, asking once",
       "A\n",
       {"mail <REDACTED_EMAIL> or <REDACTED_EMAIL>", "~/src", false, 4, 3, 1, 1}},
      {"keep-all refuses the rest, asking once",
       "a\nK\na\n",
       {"mail <REDACTED_EMAIL> or b@y.io", "/home/alice/src", true, 1, 1, 0, 2}},
      {"quit refuses the rest",
       "k\nq\n",
       {"mail a@x.io or b@y.io", "/home/alice/src", true, 0, 0, 0, 2}},
      {"a last answer without a line feed is end of input",
       "a\na",
       {"mail <REDACTED_EMAIL> or b@y.io", "/home/alice/src", true, 1, 1, 0, 2}},
      {"unrecognised answers ask again",
       "ak\nyes\nQ\nk\nk\nk\na\n",
       {"mail a@x.io or b@y.io", "/home/alice/src", false, 1, 0, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bundle b = fourChanges();
    std::istringstream in(c.input);
    std::ostringstream out;
    // A caller's decider is replaced.
    const Report r =
        RunInteractive(b, in, out, {.Decide = [](auto, auto, auto, auto) { return false; }});
    EXPECT_EQ(b.User.Preferences[0], c.want.pref0);
    EXPECT_EQ(b.User.Preferences[1], c.want.pref1);
    EXPECT_EQ(b.Memories.size() == 1, c.want.memoryKept);
    EXPECT_EQ(r.Findings, c.want.findings);
    EXPECT_EQ(r.Redactions, c.want.redactions);
    EXPECT_EQ(r.Dropped, c.want.dropped);
    EXPECT_EQ(r.Items.size(), static_cast<std::size_t>(r.Findings));
    EXPECT_EQ(countOf(out.str(), kPrompt), c.want.prompts) << out.str();
  }
}

TEST(ScrubInteractive, PromptLayout) {
  Bundle b = fourChanges();
  std::istringstream in("yes\nk\nk\nk\na\n");
  std::ostringstream out;
  RunInteractive(b, in, out, {});
  const std::string text = out.str();
  const std::string first =
      "\n\u2500\u2500 redact :: email \u2500\u2500\n"
      "  location: user.preferences[0]\n"
      "  match   : \"a@x.io\"\n" +
      std::string(kPrompt) + "  unknown input \"yes\" \u2014 try a, k, A, K, or q\n" +
      std::string(kPrompt) + "\n\u2500\u2500 redact :: email \u2500\u2500\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  EXPECT_NE(text.find("\n\u2500\u2500 drop :: memory-type-scope \u2500\u2500\n"
                      "  location: memories[0] plan\n"
                      "  match   : \"project\"\n"),
            std::string::npos)
      << text;
}

TEST(ScrubInteractive, LongMatchesAreCutOnCharacterBoundaries) {
  EXPECT_EQ(truncate("abc", 3), "abc");
  EXPECT_EQ(truncate("abcd", 3), "ab\u2026");
  // "é" is two bytes: a cut inside it drops it whole.
  EXPECT_EQ(truncate("a\u00e9b", 3), "a\u2026");
  EXPECT_EQ(truncate("", 0), "");

  // A blocklist match of 141 bytes: the prompt shows 139 of them, the report 59.
  const std::string term(141, 'q');
  Bundle b;
  b.User.Preferences = {term};
  std::istringstream in("a\n");
  std::ostringstream prompts;
  const Report r = RunInteractive(b, in, prompts, {.Blocklist = {term}});
  ASSERT_EQ(r.Findings, 1);
  EXPECT_NE(prompts.str().find("  match   : \"" + std::string(139, 'q') + "\u2026\"\n"),
            std::string::npos);
  std::ostringstream report;
  Print(report, r);
  EXPECT_EQ(report.str(),
            "scrub: 1 findings (1 redactions, 0 drops)\n"
            "  redact blocklist :: user.preferences[0] :: \"" +
                std::string(59, 'q') + "\u2026\"\n");
}

TEST(ScrubReportText, NoFindingsAndOneLinePerFinding) {
  std::ostringstream none;
  Print(none, Report{});
  EXPECT_EQ(none.str(), "scrub: no findings\n");

  Bundle b = fourChanges();
  b.User.Preferences[1] = "tab\there";
  b.Settings.Raw = schema::JsonValue::parse(R"({"auth\"x":1})");
  const Report r = scrub::Run(b, {});
  std::ostringstream text;
  Print(text, r);
  EXPECT_EQ(text.str(),
            "scrub: 4 findings (3 redactions, 1 drops)\n"
            "  redact email :: user.preferences[0] :: \"a@x.io\"\n"
            "  redact email :: user.preferences[0] :: \"b@y.io\"\n"
            "  drop memory-type-scope :: memories[0] plan :: \"project\"\n"
            "  redact settings-secret-key :: settings.raw.auth\"x :: \"auth\\\"x\"\n");
}

// Credentials built at run time, so no token-shaped text sits in the sources.
std::string interactiveAnthropicKey() {
  return "sk-ant-api03-" + std::string(40, 'Z') + "9x";
}
std::string interactiveGithubToken() {
  return "github_pat_" + std::string(40, 'A') + "_b1";
}

TEST(ScrubInteractive, CredentialsAreNeverShownInPromptOrReport) {
  const std::string key = interactiveAnthropicKey();
  const std::string pat = interactiveGithubToken();
  Bundle b;
  b.User.Preferences = {
      "call " + key,
      // Inside a URL's path and query, where the URL rule matches first.
      "see https://a.io/" + key + "?s=" + pat,
      // As the local part of an e-mail address, which that rule matches first.
      "mail " + pat + "@example.com",
      "db postgres://admin:" + pat + "@db.example.com/main",
  };
  std::istringstream in("a\na\na\na\na\na\n");  // every change prompted
  std::ostringstream prompts;
  const Report r = RunInteractive(b, in, prompts, {});
  EXPECT_EQ(r.Findings, 4);
  EXPECT_EQ(countOf(prompts.str(), kPrompt), 4u);
  std::ostringstream report;
  Print(report, r);
  for (const std::string& shown : {prompts.str(), report.str()}) {
    EXPECT_EQ(shown.find("sk-ant-"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("github_pat_"), std::string::npos) << shown;
  }
  for (const Finding& f : r.Items) {
    EXPECT_EQ(f.Match.find("sk-ant-"), std::string::npos) << f.Match;
    EXPECT_EQ(f.Match.find("github_pat_"), std::string::npos) << f.Match;
  }
  for (const std::string& p : b.User.Preferences) {
    EXPECT_EQ(p.find("sk-ant-"), std::string::npos) << p;
    EXPECT_EQ(p.find("github_pat_"), std::string::npos) << p;
  }
  const std::string text = report.str();
  EXPECT_NE(text.find("\"https://a.io/<REDACTED_ANTHROPIC_KEY>?s=***\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"<REDACTED_GITHUB_TOKEN>@example.com\""), std::string::npos) << text;
}

}  // namespace
}  // namespace ostrivel::scrub
