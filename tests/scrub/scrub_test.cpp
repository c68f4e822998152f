#include "scrub/scrub.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "scrub/interactive.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::scrub {

void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{" << f.Location << " | " << f.Rule << " | " << f.Match << " | " << f.Action << "}";
}

namespace {

using ostrivel::testing::repeated;
using schema::Bundle;

struct Scrubbed {
  std::string text;
  Report report;
};

// Scrubs `text` as the bundle's only user preference (a field that is only
// ever redacted).
Scrubbed scrubText(const std::string& text, ScrubOptions options = {}) {
  Bundle b;
  b.User.Preferences = {text};
  Report r = scrub::Run(b, std::move(options));
  return {b.User.Preferences.at(0), std::move(r)};
}

std::vector<std::string> rulesOf(const Report& r) {
  std::vector<std::string> out;
  for (const auto& f : r.Items) out.push_back(f.Rule);
  return out;
}

void expectConsistent(const Report& r) {
  EXPECT_EQ(r.Findings, r.Redactions + r.Dropped);
  EXPECT_EQ(r.Items.size(), static_cast<std::size_t>(r.Findings));
}

// Records every question and answers from a script (true once it runs out).
struct DecisionRecorder {
  std::vector<Finding> asked;
  std::vector<bool> answers;
  bool fallback = true;

  DecideFunc func() {
    return [this](std::string_view loc, std::string_view rule, std::string_view match,
                  std::string_view action) {
      asked.push_back(
          {std::string(loc), std::string(rule), std::string(match), std::string(action)});
      const std::size_t i = asked.size() - 1;
      return i < answers.size() ? answers[i] : fallback;
    };
  }
};

TEST(ScrubRules, BuiltinRulesRedactWhatTheyMatch) {
  struct Case {
    std::string in, out, rule, match;
  };
  const std::vector<Case> cases = {
      {"mail dev.ops+x@example.co.uk now", "mail <REDACTED_EMAIL> now", "email",
       "dev.ops+x@example.co.uk"},
      {"see (https://example.com/a?b) ok", "see (<REDACTED_URL>) ok", "url",
       "https://example.com/a?***"},
      {"at 10.1.2.3.", "at <REDACTED_IP>.", "private-ip", "10.1.2.3"},
      {"gw 172.20.0.1", "gw <REDACTED_IP>", "private-ip", "172.20.0.1"},
      {"lan 192.168.1.10", "lan <REDACTED_IP>", "private-ip", "192.168.1.10"},
      {"cd /Users/dev/project", "cd ~/project", "home-path", "/Users/dev"},
      {"cd /home/dev.x/project", "cd ~/project", "home-path", "/home/dev.x"},
      {"ssh build-01.local now", "ssh <REDACTED_HOSTNAME> now", "hostname-local", "build-01.local"},
      {"vault team_1pw", "vault <REDACTED_ACCOUNT>", "onepassword-account", "team_1pw"},
      {"sso acme.okta.com", "sso <REDACTED_OKTA>", "okta-subdomain", "acme.okta.com"},
      {"chat acme-eng.slack.com", "chat <REDACTED_SLACK>", "slack-workspace", "acme-eng.slack.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Scrubbed s = scrubText(c.in);
    EXPECT_EQ(s.text, c.out);
    ASSERT_EQ(s.report.Items.size(), 1u);
    EXPECT_EQ(s.report.Items[0], (Finding{"user.preferences[0]", c.rule, c.match, "redact"}));
    expectConsistent(s.report);
  }
}

TEST(ScrubRules, NearMissesStay) {
  for (const std::string text :
       {"172.15.0.1", "11.1.2.3", "10.15.7", "172.32.1.1", "x10.1.2.3", "ftp://example.com",
        "sk_live_short", "AKIA123", "ghp_short", "/Users/", "acme.Okta.com", "no@tld",
        // Slack's own hosts name no workspace.
        "post to hooks.slack.com", "api.slack.com/apps", "files.slack.com"}) {
    SCOPED_TRACE(text);
    const Scrubbed s = scrubText(text);
    EXPECT_EQ(s.text, text);
    EXPECT_EQ(s.report, Report{});
  }
}

TEST(ScrubRules, EmptyOrgAndBlocklistTermsAddNoRule) {
  // An empty term would match the empty text at every position.
  const std::string text = "Corvid builds - things; 10.9.8.7";
  DecisionRecorder rec;
  const Scrubbed s = scrubText(text, {.Org = "", .Blocklist = {"", ""}, .Decide = rec.func()});
  EXPECT_EQ(s.text, "Corvid builds - things; <REDACTED_IP>");
  EXPECT_EQ(rulesOf(s.report), (std::vector<std::string>{"private-ip"}));
  EXPECT_EQ(rec.asked, s.report.Items);
}

TEST(ScrubRules, CredentialsAreReportedOnlyAsTheirToken) {
  struct Case {
    std::string secret, token, rule;
  };
  const std::vector<Case> cases = {
      {"AKIA" + repeated('Q', 16), "<REDACTED_AWS_KEY>", "aws-key"},
      {"ASIA" + repeated('7', 16), "<REDACTED_AWS_KEY>", "aws-key"},
      {"sk_live_" + repeated('a', 24), "<REDACTED_STRIPE_KEY>", "stripe-key"},
      {"rk_test_" + repeated('b', 24), "<REDACTED_STRIPE_KEY>", "stripe-key"},
      {"sk-ant-api03-" + repeated('c', 40) + "_-x", "<REDACTED_ANTHROPIC_KEY>", "anthropic-key"},
      {"sk-" + repeated('d', 48), "<REDACTED_OPENAI_KEY>", "openai-key"},
      {"sk-proj-" + repeated('e', 30) + "_-" + repeated('f', 30), "<REDACTED_OPENAI_KEY>",
       "openai-key"},
      {"sk-svcacct-" + repeated('g', 40), "<REDACTED_OPENAI_KEY>", "openai-key"},
      {"ghp_" + repeated('h', 36), "<REDACTED_GITHUB_TOKEN>", "github-token"},
      {"gho_" + repeated('i', 36), "<REDACTED_GITHUB_TOKEN>", "github-token"},
      {"github_pat_11" + repeated('J', 20) + "_" + repeated('k', 59), "<REDACTED_GITHUB_TOKEN>",
       "github-token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule + " " + c.secret.substr(0, 12));
    DecisionRecorder rec;
    // A keep term equal to the credential does not protect it.
    const Scrubbed s =
        scrubText("key=" + c.secret + " end", {.KeepTerms = {c.secret}, .Decide = rec.func()});
    EXPECT_EQ(s.text, "key=" + c.token + " end");
    ASSERT_EQ(rec.asked.size(), 1u);
    EXPECT_EQ(rec.asked[0], (Finding{"user.preferences[0]", c.rule, c.token, "redact"}));
    EXPECT_EQ(s.report.Items, rec.asked);
  }
}

TEST(ScrubRules, UrlsAreReportedWithoutTheirSecrets) {
  struct Case {
    std::string in, out, rule, match;
  };
  const std::vector<Case> cases = {
      {"https://bob:hunter2@example.com/x?token=abc&page=2#top", "<REDACTED_URL>", "url",
       "https://***@example.com/x?token=***&page=***#top"},
      {"http://example.com/cb#access_token=abc&type=bearer", "<REDACTED_URL>", "url",
       "http://example.com/cb#access_token=***&type=***"},
      {"https://example.com/?abcsecret&empty=", "<REDACTED_URL>", "url",
       "https://example.com/?***&empty="},
      // Characters outside ASCII, and bytes that are not UTF-8 (harness files
      // are read as they are), do not end an address.
      {"https://пример.рф/путь?q=1 ok", "<REDACTED_URL> ok", "url", "https://пример.рф/путь?q=***"},
      {"https://example.com/a\xFF/b?token=abc ok", "<REDACTED_URL> ok", "url",
       "https://example.com/a\xFF/b?token=***"},
      // Outside the two schemes of the url rule, the address rule sees the
      // user information.
      {"postgres://app:hunter2@db.example.com/main", "postgres://app:<REDACTED_EMAIL>/main",
       "email", "***@db.example.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Scrubbed s = scrubText(c.in);
    EXPECT_EQ(s.text, c.out);
    ASSERT_EQ(s.report.Items.size(), 1u);
    EXPECT_EQ(s.report.Items[0].Rule, c.rule);
    EXPECT_EQ(s.report.Items[0].Match, c.match);
  }
  // A token given as the user of a remote goes with the whole address.
  const Scrubbed git = scrubText("git remote https://ghp_" + repeated('z', 36) + "@github.com/o/r");
  EXPECT_EQ(git.text, "git remote <REDACTED_URL>");
  EXPECT_EQ(git.report.Items.at(0).Match, "https://***@github.com/o/r");
}

TEST(ScrubRules, KeepTermsProtectOnlyKeepableRules) {
  const std::string text = "Ops@Example.com ops@example.com /Users/ops Corvid corvidsoft " +
                           std::string("ghp_") + repeated('a', 36);
  const Scrubbed s = scrubText(text, {.Org = "Corvid",
                                      .Blocklist = {"soft"},
                                      .KeepTerms = {"OPS@example.COM", "/users/ops", "corvid",
                                                    "soft", "ghp_" + repeated('a', 36)}});
  EXPECT_EQ(s.text,
            "Ops@Example.com ops@example.com ~ <ORG> corvid<REDACTED> <REDACTED_GITHUB_TOKEN>");
  EXPECT_EQ(rulesOf(s.report),
            (std::vector<std::string>{"github-token", "home-path", "org-name", "blocklist"}));
  // A keep term must equal the whole match: a substring protects nothing.
  EXPECT_EQ(scrubText("a ops@example.com", {.KeepTerms = {"ops"}}).text, "a <REDACTED_EMAIL>");
}

TEST(ScrubRules, OrgNameIsAWholeWordAndBlocklistIsNot) {
  struct Case {
    std::string org;
    std::vector<std::string> blocklist;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"Corvid", {}, "CORVID builds Corvidsoft", "<ORG> builds Corvidsoft"},
      {"", {"corvid"}, "Corvidsoft", "<REDACTED>soft"},
      {"", {"", "x"}, "", ""},
      // Names that begin or end with a non-word character.
      {"Acme Inc.", {}, "Acme Inc. ships; acme inc.", "<ORG> ships; <ORG>"},
      {"C++ Guild",
       {},
       "the C++ Guild meets, not the XC++ Guilds",
       "the <ORG> meets, not the XC++ Guilds"},
      {".NET", {}, "our .NET stack (.net)", "our <ORG> stack (<ORG>)"},
      // Metacharacters are literal.
      {"A.B", {"(x)+"}, "AxB A.B (x)+ xx", "AxB <ORG> <REDACTED> xx"},
      // Non-ASCII terms fold case.
      {"", {"ÜBER"}, "über Über", "<REDACTED> <REDACTED>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.org + "|" + c.in);
    const Scrubbed s = scrubText(c.in, {.Org = c.org, .Blocklist = c.blocklist});
    EXPECT_EQ(s.text, c.out);
    expectConsistent(s.report);
  }
}

TEST(ScrubRules, InvalidUtf8TermsNeverFail) {
  // The bundle reader stores invalid bytes as U+FFFD; a term with the raw byte
  // matches such text.
  const Scrubbed s = scrubText("acme\xEF\xBF\xBD corp, acme",
                               {.Org = "acme\xFF corp", .Blocklist = {"\xC3", "acme"}});
  EXPECT_EQ(s.text, "<ORG>, <REDACTED>");
  // A term too large for the pattern engine is skipped, the other rules run.
  const Scrubbed big = scrubText("x@example.com " + repeated('q', 10),
                                 {.Blocklist = {std::string(1'000'000, 'q'), "qq"}});
  EXPECT_EQ(big.text, "<REDACTED_EMAIL> <REDACTED><REDACTED><REDACTED><REDACTED><REDACTED>");
}

TEST(ScrubRules, LaterRulesRunOnEarlierOutput) {
  const Scrubbed s = scrubText("dev@example.com", {.Blocklist = {"red"}});
  EXPECT_EQ(s.text, "<<REDACTED>ACTED_EMAIL>");
  EXPECT_EQ(rulesOf(s.report), (std::vector<std::string>{"email", "blocklist"}));
}

TEST(ScrubRules, RefusedMatchesStayAndLaterOnesAreStillAsked) {
  DecisionRecorder rec;
  rec.answers = {false, true};
  const Scrubbed s =
      scrubText("a@example.com b@example.com", {.Mode = "interactive", .Decide = rec.func()});
  EXPECT_EQ(s.text, "a@example.com <REDACTED_EMAIL>");
  ASSERT_EQ(rec.asked.size(), 2u);
  EXPECT_EQ(rec.asked[1].Match, "b@example.com");
  ASSERT_EQ(s.report.Items.size(), 1u);
  EXPECT_EQ(s.report.Items[0].Match, "b@example.com");
  expectConsistent(s.report);
}

// A bundle touching every step of the walk.
Bundle fullScrubBundle() {
  Bundle b;
  b.Identity.Name = "dev@example.com";
  b.Identity.Mission = "serve Corvid";
  b.Identity.Voice = "plain";
  b.Identity.Principles = {"keep my MacBook tidy", "ask Corvid"};
  b.User.Email = "dev@example.com";
  b.User.Voice = "like my other agent";
  b.User.Preferences = {"no Corvid"};
  b.Instructions.push_back(
      {.ID = "dense", .Body = "Corvid Corvid Corvid Corvid Corvid Corvid Corvid Corvid"});
  b.Instructions.push_back(
      {.ID = "seven", .Body = "Corvid Corvid Corvid Corvid Corvid Corvid Corvid"});
  b.Memories.push_back({.Name = "p", .Type = "project", .Body = "x"});
  b.Memories.push_back({.Name = "m", .Description = "about Corvid", .Type = "user"});
  b.Memories.push_back({.Name = "work", .Type = "user", .Body = "imac and twinkle"});
  b.Memories.push_back(
      {.Name = "plain", .Description = "plain note", .Type = "user", .Body = "Corvid"});
  b.Skills.push_back({.Name = "Corvid",
                      .Description = "Corvid",
                      .Body = "Corvid Corvid Corvid Corvid Corvid Corvid Corvid Corvid Corvid",
                      .Files = {{.Path = "a", .Content = "Corvid"}}});
  b.Agents.push_back({.Name = "corvid-bot"});
  b.Agents.push_back({.Name = "helper", .Description = "d", .SystemPrompt = "for Corvid"});
  b.AgentMemories.push_back({.Agent = "a", .Path = "notes/corvid.md", .Content = "x"});
  b.AgentMemories.push_back({.Agent = "a", .Path = "ok.md", .Content = "Corvid Corvid"});
  b.Plugins.push_back({.Name = "p1", .Description = "Corvid tools"});
  b.Plugins.push_back({.Name = "p2", .Files = {{.Path = "f", .Content = "Corvid"}}});
  b.Hooks.push_back({.Name = "h2", .Body = "Corvid Corvid"});
  b.Hooks.push_back({.Name = "h3", .Body = "Corvid Corvid Corvid"});
  b.MCPServers.push_back({.Name = "s",
                          .URL = "https://Corvid.example.com",
                          .Env = {{"A", "${TOKEN}"},
                                  {"B", "op://v/i"},
                                  {"C", ""},
                                  {"D", "keychain:x"},
                                  {"E", "literal"}}});
  b.Settings.Raw = schema::JsonValue::parse(
      R"({"author":"me","keybindings":[{"token":1}],"theme":"dark",)"
      R"("auth":{"token":"t","user":"u"},"nested":{"Password":2,"deep":{"apiKey":[1]}}})");
  return b;
}

TEST(ScrubWalk, VisitsEveryStepInOrderWithItsLocations) {
  Bundle b = fullScrubBundle();
  const Report r = scrub::Run(b, {.Org = "Corvid", .Mode = "auto"});
  std::vector<std::string> got;
  for (const auto& f : r.Items)
    got.push_back(f.Action + " " + f.Rule + " " + f.Location + " | " + f.Match);
  const std::vector<std::string> want = {
      "redact org-name identity.mission | Corvid",
      "drop principle-identity-signal identity.principles[0] | principle references another "
      "machine/account",
      "redact org-name identity.principles[1] | Corvid",
      "drop user-voice-identity-signal user.voice | voice references machine/account/other-agent "
      "identity",
      "redact org-name user.preferences[0] | Corvid",
      "drop density instructions[0] | 8 redaction hits",
  };
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(want.size())),
            want);
  expectConsistent(r);
  // Every location in walk order, repeats within one field collapsed. Indexes
  // are those before the list was walked: a drop does not shift later items.
  std::vector<std::string> locations;
  for (const auto& f : r.Items) {
    if (locations.empty() || locations.back() != f.Location) locations.push_back(f.Location);
  }
  EXPECT_EQ(locations, (std::vector<std::string>{
                           "identity.mission",
                           "identity.principles[0]",
                           "identity.principles[1]",
                           "user.voice",
                           "user.preferences[0]",
                           "instructions[0]",
                           "instructions[1].body",
                           "memories[0] p",
                           "memories[1] m",
                           "memories[2] work",
                           "memories[3].body",
                           "skills[0].body",
                           "skills[0].description",
                           "skills[0].files[0]",
                           "agents[0] corvid-bot",
                           "agents[1].system_prompt",
                           "agent_memories[0] notes/corvid.md",
                           "agent_memories[1].content",
                           "plugins[0] p1",
                           "plugins[1].files[0]",
                           "hooks[0].body",
                           "hooks[1] h3",
                           "mcp_servers[0].env.E",
                           "settings.raw.auth",
                           "settings.raw.author",
                           "settings.raw.keybindings",
                           "settings.raw.nested.Password",
                           "settings.raw.nested.deep.apiKey",
                       }));

  EXPECT_EQ(b.Identity.Mission, "serve <ORG>");
  EXPECT_EQ(b.Identity.Principles, (std::vector<std::string>{"ask <ORG>"}));
  EXPECT_EQ(b.User.Voice, "");
  EXPECT_EQ(b.User.Email, "dev@example.com");
  EXPECT_EQ(b.Identity.Name, "dev@example.com");
  ASSERT_EQ(b.Instructions.size(), 1u);
  EXPECT_EQ(b.Instructions[0].ID, "seven");
  EXPECT_EQ(b.Instructions[0].Body, "<ORG> <ORG> <ORG> <ORG> <ORG> <ORG> <ORG>");

  // Memories: type scope, name/description hit, identity in body (two terms,
  // "twin" inside twinkle), then kept and redacted.
  ASSERT_EQ(b.Memories.size(), 1u);
  EXPECT_EQ(b.Memories[0].Body, "<ORG>");
  EXPECT_EQ(b.Memories[0].Description, "plain note");
  // Skills are never dropped; names stay.
  ASSERT_EQ(b.Skills.size(), 1u);
  EXPECT_EQ(b.Skills[0].Name, "Corvid");
  EXPECT_EQ(b.Skills[0].Description, "<ORG>");
  EXPECT_EQ(b.Skills[0].Files[0].Content, "<ORG>");
  ASSERT_EQ(b.Agents.size(), 1u);
  EXPECT_EQ(b.Agents[0].SystemPrompt, "for <ORG>");
  ASSERT_EQ(b.AgentMemories.size(), 1u);
  EXPECT_EQ(b.AgentMemories[0].Content, "<ORG> <ORG>");
  ASSERT_EQ(b.Plugins.size(), 1u);
  EXPECT_EQ(b.Plugins[0].Files[0].Content, "<ORG>");
  ASSERT_EQ(b.Hooks.size(), 1u);
  EXPECT_EQ(b.Hooks[0].Body, "<ORG> <ORG>");
  EXPECT_EQ(b.MCPServers[0].URL, "https://Corvid.example.com");
  EXPECT_EQ(b.MCPServers[0].Env, (std::map<std::string, std::string>{{"A", "${TOKEN}"},
                                                                     {"B", "op://v/i"},
                                                                     {"C", ""},
                                                                     {"D", "keychain:x"},
                                                                     {"E", "<REDACTED>"}}));
  EXPECT_EQ(
      b.Settings.Raw,
      schema::JsonValue::parse(
          R"({"author":"<REDACTED>","keybindings":"<REDACTED>","theme":"dark",)"
          R"("auth":"<REDACTED>","nested":{"Password":"<REDACTED>","deep":{"apiKey":"<REDACTED>"}}})"));

  std::vector<std::string> tail;
  for (const auto& f : r.Items) {
    if (f.Action == "drop" || f.Rule == "mcp-env-literal" || f.Rule == "settings-secret-key") {
      tail.push_back(f.Rule + " " + f.Location + " | " + f.Match);
    }
  }
  EXPECT_EQ(tail,
            (std::vector<std::string>{
                "principle-identity-signal identity.principles[0] | principle references another "
                "machine/account",
                "user-voice-identity-signal user.voice | voice references "
                "machine/account/other-agent identity",
                "density instructions[0] | 8 redaction hits",
                "memory-type-scope memories[0] p | project",
                "memory-name-org memories[1] m | name/description contains scrubbed terms",
                "memory-identity-signal memories[2] work | name or body suggests "
                "machine/account/other-agent identity",
                "agent-name-org agents[0] corvid-bot | name/description contains scrubbed terms",
                "agent-memory-org-reference agent_memories[0] notes/corvid.md | path or content "
                "references scrubbed terms",
                "plugin-name-org plugins[0] p1 | name/description contains scrubbed terms",
                "hook-org-reference hooks[1] h3 | hook references scrubbed terms",
                "mcp-env-literal mcp_servers[0].env.E | env value literal",
                "settings-secret-key settings.raw.auth | auth",
                "settings-secret-key settings.raw.author | author",
                "settings-secret-key settings.raw.keybindings | keybindings",
                "settings-secret-key settings.raw.nested.Password | Password",
                "settings-secret-key settings.raw.nested.deep.apiKey | apiKey",
            }));
}

TEST(ScrubWalk, RefusedDropsFallThroughToTheNextTestAndThenRedaction) {
  Bundle b;
  b.Memories.push_back(
      {.Name = "macbook", .Description = "Corvid", .Type = "project", .Body = "Corvid"});
  b.Settings.Raw = schema::JsonValue::parse(R"({"auth":{"token":"t","list":[{"secret":1}]}})");
  DecisionRecorder rec;
  rec.fallback = false;
  rec.answers = {false, false, false, true, false, false, true};
  scrub::Run(b, {.Org = "Corvid", .Decide = rec.func()});
  std::vector<std::string> asked;
  for (const auto& f : rec.asked) asked.push_back(f.Action + " " + f.Rule + " " + f.Location);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "drop memory-type-scope memories[0] macbook",
                       "drop memory-name-org memories[0] macbook",
                       "drop memory-identity-signal memories[0] macbook",
                       "redact org-name memories[0].body",
                       "redact org-name memories[0].description",
                       "redact settings-secret-key settings.raw.auth",
                       "redact settings-secret-key settings.raw.auth.token",
                   }));
  ASSERT_EQ(b.Memories.size(), 1u);
  EXPECT_EQ(b.Memories[0].Body, "<ORG>");
  EXPECT_EQ(b.Memories[0].Description, "Corvid");
  EXPECT_EQ(b.Settings.Raw,
            schema::JsonValue::parse(R"({"auth":{"token":"<REDACTED>","list":[{"secret":1}]}})"));
}

TEST(ScrubWalk, RefusingEverythingLeavesTheBundleUnchanged) {
  Bundle b = fullScrubBundle();
  const Bundle before = b;
  DecisionRecorder rec;
  rec.fallback = false;
  const Report r = scrub::Run(b, {.Org = "Corvid", .Blocklist = {"o"}, .Decide = rec.func()});
  EXPECT_EQ(b, before);
  EXPECT_EQ(r, Report{});
  EXPECT_GT(rec.asked.size(), 20u);
}

TEST(ScrubWalk, CarriedFilesThatAreNotTextStayByteForByte) {
  // A font or an archive can hold bytes that look like an address or the
  // org's name; rewriting them would corrupt the file.
  const std::string invalidUtf8 = std::string("\x00\x01glyf") + "\xff\xfe corvid a@x.io";
  const std::string withNul = std::string("corvid a@x.io\0tail", 19);
  const std::string text = "ask corvid at a@x.io";
  Bundle b;
  b.Skills.push_back({.Name = "s", .Files = {{.Path = "font.ttf", .Content = invalidUtf8},
                                             {.Path = "blob", .Content = withNul},
                                             {.Path = "notes.md", .Content = text}}});
  b.Plugins.push_back({.Name = "p", .Files = {{.Path = "icon.png", .Content = invalidUtf8}}});
  b.AgentMemories.push_back({.Path = "a/b.bin", .Content = invalidUtf8});
  scrub::Run(b, {.Org = "corvid"});
  EXPECT_EQ(b.Skills[0].Files[0].Content, invalidUtf8);
  EXPECT_EQ(b.Skills[0].Files[1].Content, withNul);
  EXPECT_EQ(b.Skills[0].Files[2].Content, "ask <ORG> at <REDACTED_EMAIL>");
  EXPECT_EQ(b.Plugins[0].Files[0].Content, invalidUtf8);
  ASSERT_EQ(b.AgentMemories.size(), 1u);
  EXPECT_EQ(b.AgentMemories[0].Content, invalidUtf8);
}

TEST(ScrubWalk, CredentialsInFilesThatAreNotTextGoAndTheFilesAreReportedUnread) {
  const std::string aws = "AKIA" + repeated('Q', 16);
  const std::string gh = "ghp_" + repeated('x', 36);
  // One NUL byte makes the file binary; the credentials are ASCII all the
  // same. An address and the org's name among the bytes stay.
  const std::string blob = std::string("id=", 3) + aws + std::string("\0\xff", 2) + gh +
                           " corvid a@x.io";
  Bundle b;
  b.Skills.push_back({.Name = "s", .Files = {{.Path = "blob.bin", .Content = blob}}});
  b.AgentMemories.push_back({.Path = "a/state.bin", .Content = blob});
  b.Plugins.push_back({.Name = "p", .Files = {{.Path = "x.bin", .Content = blob}}});
  const Report r = scrub::Run(b, {.Org = "corvid"});
  const std::string want = std::string("id=<REDACTED_AWS_KEY>\0\xff", 23) +
                           "<REDACTED_GITHUB_TOKEN> corvid a@x.io";
  EXPECT_EQ(b.Skills[0].Files[0].Content, want);
  EXPECT_EQ(b.AgentMemories[0].Content, want);
  EXPECT_EQ(b.Plugins[0].Files[0].Content, want);
  EXPECT_EQ(r.Unread, (std::vector<std::string>{"skills[0].files[0]", "agent_memories[0].content",
                                                "plugins[0].files[0]"}));
  expectConsistent(r);
  // A token ends where a byte that is no ASCII word character follows.
  Bundle glued;
  const std::string gluedBlob =
      std::string("\0", 1) + "npm_" + "Q7wE2rT9yU4iO1pA8sD3fG6hJ5kL0zXcVbNm" + "\xe9" +
      repeated('b', 8);
  glued.Skills.push_back({.Name = "s", .Files = {{.Path = "b", .Content = gluedBlob}}});
  scrub::Run(glued, {});
  EXPECT_EQ(glued.Skills[0].Files[0].Content,
            std::string("\0<REDACTED>\xe9", 12) + repeated('b', 8));

  std::string printed;
  {
    std::ostringstream out;
    Print(out, r);
    printed = out.str();
  }
  EXPECT_NE(printed.find("  unread skills[0].files[0] :: "), std::string::npos) << printed;
}

TEST(ScrubWalk, CredentialsAreTakenFromServersCommandsAndEverySettingsString) {
  const std::string pw = "Pw" + repeated('z', 12);
  const std::string tok = "glpat-" + repeated('t', 24);
  Bundle b;
  b.MCPServers.push_back({.Name = "db",
                          .Args = {"--dsn", "postgres://admin:" + pw + "@db:5432/app"},
                          .URL = "https://mcp.example.com/sse?token=" + tok});
  b.Commands.push_back({.Name = "deploy", .Body = "run with " + tok + " and ask a@x.io"});
  auto raw = base::parseJson(R"({"note": "use )" + tok + R"(", "list": ["keep", "curl -u ops:)" +
                             pw + R"("], "mcpServers": {"db": {"env": {"HOST": "db1", "DSN":
                             "postgres://u:)" + pw + R"(@db/x",
                             "REF": "${DB_PASSWORD}", "EMPTY": ""}}}})");
  ASSERT_TRUE(raw);
  b.Settings.Raw = *raw;
  auto perms = base::parseJson(R"x({"allow": ["Bash(curl -H 'Authorization: Bearer )x" + tok +
                               R"x(')"]})x");
  ASSERT_TRUE(perms);
  b.Settings.Permissions = *perms;
  const Report r = scrub::Run(b, {});
  EXPECT_EQ(b.MCPServers[0].Args[1], "postgres://admin:<REDACTED>@db:5432/app");
  EXPECT_EQ(b.MCPServers[0].URL, "https://mcp.example.com/sse?token=<REDACTED>");
  // A command keeps what is no credential.
  EXPECT_EQ(b.Commands[0].Body, "run with <REDACTED> and ask a@x.io");
  EXPECT_EQ(b.Settings.Raw["note"], "use <REDACTED>");
  EXPECT_EQ(b.Settings.Raw["list"][0], "keep");
  EXPECT_EQ(b.Settings.Raw["list"][1], "curl -u ops:<REDACTED>");
  // A server's environment in the raw settings goes as the server list's
  // does: every literal value; references and empty values stay.
  EXPECT_EQ(b.Settings.Raw["mcpServers"]["db"]["env"]["HOST"], "<REDACTED>");
  EXPECT_EQ(b.Settings.Raw["mcpServers"]["db"]["env"]["DSN"], "<REDACTED>");
  EXPECT_EQ(b.Settings.Raw["mcpServers"]["db"]["env"]["REF"], "${DB_PASSWORD}");
  EXPECT_EQ(b.Settings.Raw["mcpServers"]["db"]["env"]["EMPTY"], "");
  EXPECT_EQ(b.Settings.Permissions["allow"][0], "Bash(curl -H 'Authorization: Bearer <REDACTED>')");
  std::vector<std::string> locations;
  for (const Finding& f : r.Items) {
    locations.push_back(f.Location);
    // Never a credential in the clear.
    EXPECT_EQ(f.Match.find(tok), std::string::npos);
    EXPECT_EQ(f.Match.find(pw), std::string::npos);
  }
  for (const std::string want :
       {"commands[0].body", "mcp_servers[0].url", "mcp_servers[0].args[1]", "settings.raw.note",
        "settings.raw.list[1]", "settings.raw.mcpServers.db.env.DSN",
        "settings.permissions.allow[0]"}) {
    EXPECT_NE(std::find(locations.begin(), locations.end(), want), locations.end()) << want;
  }
  expectConsistent(r);
}

TEST(ScrubWalk, NoRulesFireOnAnEmptyBundleAndNullListsStayNull) {
  Bundle b;
  const Report r = scrub::Run(b, {});
  EXPECT_EQ(r, Report{});
  EXPECT_EQ(b, Bundle{});
  EXPECT_TRUE(b.Memories.isNull());
}

TEST(ScrubWalk, HitCountsIgnoreKeptMatchesAndSeeTheUnchangedText) {
  // Seven e-mail hits plus one org hit inside an address: the address rule
  // and the org rule each count on the original text.
  Bundle b;
  b.Instructions.push_back({.Body = "a@x.io b@x.io c@x.io d@x.io e@x.io f@x.io g@corvid.io"});
  b.Instructions.push_back({.Body = "a@x.io b@x.io c@x.io d@x.io e@x.io f@x.io g@corvid.io"});
  DecisionRecorder rec;
  rec.answers = {true};
  scrub::Run(b, {.Org = "corvid", .KeepTerms = {}, .Decide = rec.func()});
  EXPECT_EQ(rec.asked.at(0).Match, "8 redaction hits");

  Bundle kept;
  kept.Hooks.push_back({.Name = "h", .Body = "a@x.io a@x.io b@x.io"});
  const Report r = scrub::Run(kept, {.KeepTerms = {"A@X.IO"}});
  ASSERT_EQ(kept.Hooks.size(), 1u);
  EXPECT_EQ(kept.Hooks[0].Body, "a@x.io a@x.io <REDACTED_EMAIL>");
  EXPECT_EQ(rulesOf(r), (std::vector<std::string>{"email"}));
}

TEST(ScrubReport, EncodesUnderFieldNamesWithNullItems) {
  std::string out;
  base::JsonWriter w(out, false);
  EncodeReport(w, Report{});
  EXPECT_EQ(out, R"({"Findings":0,"Redactions":0,"Dropped":0,"Items":null})");
  out.clear();
  base::JsonWriter w2(out, false);
  EncodeReport(w2, Report{1, 1, 0, {{"user.voice", "email", "<a>", "redact"}}});
  EXPECT_EQ(out, R"({"Findings":1,"Redactions":1,"Dropped":0,"Items":[{"Location":"user.voice",)"
                 R"("Rule":"email","Match":"\u003ca\u003e","Action":"redact"}]})");
}

// The MCP tools hand the report to other programs: python3's json reads it,
// with its keys in order, even when a match holds a byte that is not UTF-8.
TEST(ScrubReport, PythonReadsTheEncodedReport) {
  Bundle b;
  b.User.Preferences = {"see https://example.com/\xFF?token=abc"};
  b.Hooks.push_back({.Name = "h", .Body = "a@x.io b@x.io c@x.io"});
  std::string out;
  base::JsonWriter w(out, true);
  EncodeReport(w, scrub::Run(b, {}));
  testing::TempDir dir;
  dir.write("report.json", out);
  dir.write("check.py", R"(import json, sys
r = json.loads(open(sys.argv[1], encoding="utf-8").read())
assert list(r) == ["Findings", "Redactions", "Dropped", "Items"], list(r)
assert (r["Findings"], r["Redactions"], r["Dropped"]) == (2, 1, 1), r
assert [list(i) for i in r["Items"]] == [["Location", "Rule", "Match", "Action"]] * 2
assert r["Items"][0] == {"Location": "user.preferences[0]", "Rule": "url",
                         "Match": "https://example.com/\ufffd?token=***", "Action": "redact"}, r
assert r["Items"][1]["Match"] == "hook references scrubbed terms", r
)");
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir / "report.json";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ScrubSpeed, LargeTextsScanInLinearTime) {
  // Tens of megabytes with many matches finish well inside the test time.
  std::string big;
  for (int i = 0; i < 200'000; ++i) big += "line with dev@example.com and 10.0.0.1 text ";
  const Scrubbed s = scrubText(big, {.Org = "example", .Blocklist = {"text"}});
  EXPECT_EQ(s.report.Findings, 600'000);
}

}  // namespace
}  // namespace ostrivel::scrub
