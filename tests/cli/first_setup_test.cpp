// The first-setup bundle, the provider choice and the validation checklist,
// in process against local fixture servers.

#include "cli/first_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "cli/build.hpp"
#include "cli/provider_choice.hpp"
#include "support/body_server.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/source_fixtures.hpp"
#include "support/tempdir.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::readFile;
using testing::BodyRecordingServer;
using testing::HttpFixtureServer;
using testing::jsonReply;
using testing::ScopedEnv;
using testing::TempDir;

// Both key variables are unset for the whole test, so a key in the environment of the machine
// running it cannot turn a "no key" row into a chosen provider.
TEST(SynthesisProvider, ChoosesByExactWordAndKey) {
  ScopedEnv anth("ANTHROPIC_API_KEY", std::nullopt);
  ScopedEnv oai("OPENAI_API_KEY", std::nullopt);
  struct Case {
    const char* name;
    const char* key;
    const char* skipped;  // null: a provider is chosen
  };
  // The word is matched with its case, and it is judged apart from the key: "Anthropic" and ""
  // carry the key "k", so only the word can be what is refused. Ollama is chosen with an empty
  // key.
  const Case cases[] = {
      {"anthropic", "", "no ANTHROPIC_API_KEY"},
      {"openai", "", "no OPENAI_API_KEY"},
      {"Anthropic", "k", "unknown provider \"Anthropic\""},
      {"", "k", "unknown provider \"\""},
      {"anthropic", "k", nullptr},
      {"openai", "k", nullptr},
      {"ollama", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProviderChoice got = synthesisProvider(c.name, c.key, "", "");
    // Exactly one of the two results is filled: a null provider comes with a reason, and a chosen
    // one with an empty reason.
    EXPECT_EQ(got.provider == nullptr, c.skipped != nullptr);
    // Rows with a chosen provider hold a null pointer here, which must not be compared with a
    // string, so they are compared with "" instead.
    EXPECT_EQ(got.skipped, c.skipped != nullptr ? c.skipped : "");
  }
}

// Each variable holds a different value, so a provider that picked up the other one's key would
// show at once.
TEST(SynthesisProvider, KeyFromTheEnvironmentOnlyWhenNoneIsGiven) {
  ScopedEnv anth("ANTHROPIC_API_KEY", "from-env");
  ScopedEnv oai("OPENAI_API_KEY", "oai-env");
  auto a = synthesisProvider("anthropic", "", "", "");
  // The cast gives null for a provider of another type; asserting on it first ends the test before
  // the next line would read through null.
  ASSERT_NE(dynamic_cast<synthesize::Anthropic*>(a.provider.get()), nullptr);
  EXPECT_EQ(dynamic_cast<synthesize::Anthropic*>(a.provider.get())->APIKey, "from-env");
  // The variable is still set to "from-env" at this point, so this shows that a key passed in wins
  // over the environment.
  auto given = synthesisProvider("anthropic", "given", "", "");
  EXPECT_EQ(dynamic_cast<synthesize::Anthropic*>(given.provider.get())->APIKey, "given");
  auto o = synthesisProvider("openai", "", "", "");
  ASSERT_NE(dynamic_cast<synthesize::OpenAI*>(o.provider.get()), nullptr);
  EXPECT_EQ(dynamic_cast<synthesize::OpenAI*>(o.provider.get())->APIKey, "oai-env");
}

// The third argument is the model and the fourth the address. An empty address leaves the default
// in place, and the key given in the first call does not stop the provider from being made.
TEST(SynthesisProvider, OllamaAddressReplacedOnlyWhenGiven) {
  auto kept = synthesisProvider("ollama", "ignored", "qwen", "");
  auto* k = dynamic_cast<synthesize::Ollama*>(kept.provider.get());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->BaseURL, synthesize::kDefaultOllamaURL);
  EXPECT_EQ(k->Model, "qwen");
  auto moved = synthesisProvider("ollama", "", "", "http://127.0.0.1:9");
  EXPECT_EQ(dynamic_cast<synthesize::Ollama*>(moved.provider.get())->BaseURL, "http://127.0.0.1:9");
}

// Sources and model both on local servers; no key in the environment.
class FirstSetup : public ::testing::Test {
 protected:
  // The initializers ask both servers for their addresses, which works because the servers are
  // declared before the variables and so are constructed first. The two keys are unset, so a test
  // that wants one must pass it in the options.
  FirstSetup()
      : gh_("OSTRIVEL_GITHUB_API_URL", sources_.url() + "/gh"),
        hn_("OSTRIVEL_HN_API_URL", sources_.url() + "/hn"),
        anthURL_("OSTRIVEL_ANTHROPIC_API_URL", model_.url()),
        anthKey_("ANTHROPIC_API_KEY", std::nullopt),
        oaiKey_("OPENAI_API_KEY", std::nullopt) {
    testing::routeGitHub(sources_, "/gh");
    testing::routeFeeds(sources_);
    // The variable holds the address only up to "/hn", while the routes stand under "/hn/api/v1":
    // the code under test adds the rest of the path itself.
    testing::routeHN(sources_, "/hn/api/v1");
  }

  static firstSetupOptions noSynth() {
    firstSetupOptions o;
    o.NoSynth = true;
    return o;
  }

  // Keep the servers above the variables. Members are constructed in this order and destroyed in
  // reverse, so the addresses are set after the servers exist and dropped before they go away.
  HttpFixtureServer sources_;
  BodyRecordingServer model_;
  ScopedEnv gh_, hn_, anthURL_, anthKey_, oaiKey_;
};

// The HN user is set before the feed, yet the feed's memories come first: the order is fixed by
// the build and not by the caller.
TEST_F(FirstSetup, SourcesMergeInFixedOrderOntoTheFirst) {
  firstSetupOptions o = noSynth();
  o.HNUser = "pg";
  o.FeedURL = sources_.url() + "/feed.xml";
  auto got = buildFirstSetupBundle(o);
  ASSERT_TRUE(got) << got.error().message;
  const schema::Bundle& b = got->bundle;
  // Two sources contributed, so the tool becomes "multi-bootstrap", while the root stays that of
  // the first source, the feed.
  EXPECT_EQ(b.Source.Tool, "multi-bootstrap");
  EXPECT_EQ(b.Source.Root, sources_.url() + "/feed.xml");
  ASSERT_EQ(b.Memories.size(), 6u);
  EXPECT_TRUE(b.Memories[0].ID.starts_with("mem-rss-")) << b.Memories[0].ID;
  EXPECT_TRUE(b.Memories[5].ID.starts_with("mem-hn-")) << b.Memories[5].ID;
  EXPECT_TRUE(got->leftOut.empty());
  EXPECT_TRUE(b.Warnings.empty());
}

// Both failing rows also name an HN user who could be fetched, so the build ends because the first
// source failed and not because no other was left.
TEST_F(FirstSetup, FailuresEndTheBuildOnlyBeforeAnythingWasCollected) {
  struct Case {
    const char* what;
    firstSetupOptions options;
    std::string error;
  };
  firstSetupOptions none = noSynth();
  firstSetupOptions feedFails = noSynth();
  feedFails.FeedURL = sources_.url() + "/missing.xml";
  feedFails.HNUser = "pg";
  firstSetupOptions limited = noSynth();
  limited.GitHubUser = "limited";
  limited.HNUser = "pg";
  const Case cases[] = {
      {"no source", none,
       "at least one source required: --github, --rss, --hn, --devto, or --stackoverflow"},
      {"feed first and failing", feedFails, "rss: feed returned 404 Not Found"},
      {"github rate limited", limited, "github: fetch user: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The server and its request log are shared by all rows, so each row looks only at the
    // requests added after this count.
    const std::size_t before = sources_.requests().size();
    auto got = buildFirstSetupBundle(c.options);
    ASSERT_FALSE(got);
    // Only the beginning is compared, as the rate-limit row gives just the fixed part of its
    // message.
    EXPECT_TRUE(got.error().message.starts_with(c.error)) << got.error().message;
    // The sources after the failing one are not asked.
    for (std::size_t i = before; i < sources_.requests().size(); ++i) {
      EXPECT_FALSE(sources_.requests()[i].target.starts_with("/hn"));
    }
  }
}

// One options object is carried through three builds. GitHub succeeds each time and comes first,
// so whatever happens to the second source can no longer end the build.
TEST_F(FirstSetup, ALaterFailingSourceIsLeftOutAndSaid) {
  firstSetupOptions o = noSynth();
  o.GitHubUser = "octo";
  o.FeedURL = sources_.url() + "/missing.xml";
  auto got = buildFirstSetupBundle(o);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bundle.Source.Tool, "github-bootstrap");
  // The first note comes from GitHub itself, whose "octo" fixture fails for the commits of one
  // repository; the second is about the feed. The tool stays "github-bootstrap" because the feed
  // added nothing.
  ASSERT_EQ(got->leftOut.size(), 2u);
  EXPECT_TRUE(got->leftOut[0].starts_with("github partly fetched: commits(beta): GET "));
  EXPECT_EQ(got->leftOut[1], "rss left out: feed returned 404 Not Found");
  // The same notes, in the same order, are stored in the bundle, so they travel with it.
  EXPECT_EQ(got->bundle.Warnings, got->leftOut);

  // A source that answers in part is taken, and its missing parts said.
  o.FeedURL.clear();
  o.HNUser = "half";
  // Comments answer with an empty list while the request for stories fails. One good answer is
  // enough for the source to count as taken, even with no hits in it, so the tool below is
  // "multi-bootstrap".
  sources_.route("/hn/api/v1/search_by_date?tags=comment,author_half&hitsPerPage=25",
                 jsonReply(R"({"hits": []})"));
  got = buildFirstSetupBundle(o);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->bundle.Source.Tool, "multi-bootstrap");
  ASSERT_EQ(got->leftOut.size(), 2u);
  EXPECT_TRUE(got->leftOut[1].starts_with("hn partly fetched: stories: GET " + sources_.url() +
                                          "/hn/api/v1/search_by_date?tags=story,author_half"))
      << got->leftOut[1];

  // One that answers nothing is left out as a failed source.
  o.HNUser = "nobody";
  got = buildFirstSetupBundle(o);
  ASSERT_TRUE(got) << got.error().message;
  // With nothing fetched from HN the tool falls back to that of GitHub alone, unlike the partial
  // answer above.
  EXPECT_EQ(got->bundle.Source.Tool, "github-bootstrap");
  ASSERT_EQ(got->leftOut.size(), 2u);
  EXPECT_TRUE(got->leftOut[1].starts_with("hn left out: fetch comments: GET ")) << got->leftOut[1];
}

TEST_F(FirstSetup, ModelNotAskedOrNotUsedIsSaid) {
  struct Case {
    const char* what;
    std::string provider;
    std::string key;
    testing::HttpReply reply;
    std::string note;  // prefix of the one note about the model
  };
  const std::string key = "sk-echoed-in-the-error";
  // The first two rows stop before a model is asked, the last two after it replied. In the last
  // one the outer reply is valid JSON, but the text inside it breaks off after "[1,", so the
  // failure comes from reading the model's own answer.
  const Case cases[] = {
      {"missing key", "anthropic", "", jsonReply("{}"),
       "synthesis skipped: no ANTHROPIC_API_KEY (set it or pass --api-key; --no-synth builds "
       "without a model)"},
      {"unknown word", "Anthropic", key, jsonReply("{}"),
       "synthesis skipped: unknown provider \"Anthropic\" (want anthropic, openai or ollama)"},
      {"service error echoing the key", "anthropic", key,
       jsonReply(R"({"error":{"message":"bad key )" + key + R"("}})", 401),
       "synthesis failed, nothing of the model used: anthropic 401 "},
      {"malformed reply", "anthropic", key,
       jsonReply(R"({"content":[{"type":"text","text":"{\"identity\": [1,"}]})"),
       "synthesis failed, nothing of the model used: parse LLM response as JSON: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The route is set again for each row, so the one model server gives that row's reply.
    model_.route("/v1/messages", c.reply);
    firstSetupOptions o;
    o.GitHubUser = "octo";
    o.ProviderName = c.provider;
    o.APIKey = c.key;
    auto got = buildFirstSetupBundle(o);
    ASSERT_TRUE(got) << got.error().message;
    // Index 0 is the note about GitHub's partial fetch that "octo" brings with it, so the note
    // about the model is at index 1.
    ASSERT_EQ(got->leftOut.size(), 2u);
    const std::string& note = got->leftOut[1];
    EXPECT_TRUE(note.starts_with(c.note)) << note;
    // The 401 reply repeats the key in its message. Notes end up in the bundle's warnings, so the
    // key must be taken out before the service's text is quoted.
    EXPECT_EQ(note.find(key), std::string::npos) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos) << note;
    // A failed or skipped model leaves the voice empty, and the bundle is still built from the
    // fetched source.
    EXPECT_EQ(got->bundle.Identity.Voice, "");
  }
}

// Provider and key are both good here, so NoSynth alone is what keeps the model server's request
// log empty.
TEST_F(FirstSetup, NoSynthAsksNoModelEvenWithAKey) {
  firstSetupOptions o = noSynth();
  o.GitHubUser = "octo";
  o.ProviderName = "anthropic";
  o.APIKey = "k";
  ASSERT_TRUE(buildFirstSetupBundle(o));
  EXPECT_TRUE(model_.requests().empty());
}

// The scrub runs without a model too, as synthesis is switched off here.
TEST_F(FirstSetup, BlocklistAndOrgAreScrubbed) {
  firstSetupOptions o = noSynth();
  o.GitHubUser = "octo";
  o.Org = "Octo";
  o.Blocklist = {"sharp"};
  auto got = buildFirstSetupBundle(o);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->bundle.Identity.Mission.find("sharp"), std::string::npos)
      << got->bundle.Identity.Mission;
}

TEST(ReadBlocklist, FollowsTheTermListRule) {
  TempDir dir;
  dir.write("terms.txt", "  Acme Corp\r\n\n\tacme\t\n   \n");
  auto terms = readBlocklist(dir / "terms.txt");
  ASSERT_TRUE(terms);
  // Blanks, tabs and the carriage return are trimmed at both ends and empty lines are dropped, but
  // the blank inside "Acme Corp" and the case of each term are kept.
  EXPECT_EQ(*terms, (std::vector<std::string>{"Acme Corp", "acme"}));
  // An empty path means no list was asked for and gives no terms; a path that cannot be read is an
  // error.
  EXPECT_TRUE(readBlocklist("")->empty());
  EXPECT_FALSE(readBlocklist(dir / "missing.txt"));
}

// A bundle without a tool or warnings yields neither a source line nor a warnings heading. The
// target "codex" is shown as "Codex", while "cursor" is shown as given.
TEST(ValidationText, SourceLineAndWarningsOnlyWhenPresent) {
  schema::Bundle b;
  const std::string bare = buildValidationText("codex", b);
  EXPECT_TRUE(bare.ends_with("## Source\n\n- Target: Codex\n")) << bare;
  b.Source.Tool = "rss-bootstrap";
  // Each line-break character becomes one blank, so "\r\n" leaves two. Otherwise the text after it
  // would start a line of its own and be read as a Markdown heading.
  b.Warnings = {"first", "two\nlines\r\n## Not a heading"};
  const std::string full = buildValidationText("cursor", b);
  EXPECT_TRUE(
      full.ends_with("- Target: cursor\n- Source: rss-bootstrap\n\n## Warnings\n\n"
                     "- first\n- two lines  ## Not a heading\n"))
      << full;
}

TEST(ValidationFile, MergeKeepsAnExistingChecklistOthersReplaceIt) {
  TempDir dir;
  schema::Bundle b;
  b.Source.Tool = "github-bootstrap";
  // None of these directories exists yet, so the first write also has to make the parents.
  const std::string root = dir / "new/parents/.codex";
  ASSERT_TRUE(writeBuildValidationFile(root, "codex", b, writer::WritePolicy::Merge));
  const std::string path = root + "/OSTRIVEL-VALIDATE.md";
  EXPECT_EQ(readFile(path), buildValidationText("codex", b));
  std::ofstream(path) << "edited by the user";
  for (auto policy :
       {writer::WritePolicy::Merge, writer::WritePolicy::Strict, writer::WritePolicy::Overwrite}) {
    SCOPED_TRACE(static_cast<int>(policy));
    // Strict and Overwrite replace the file, so the user's text is laid down again before each
    // policy. The temporary stream closes at the end of the statement, so the text is on disk
    // before the call.
    std::ofstream(path) << "edited by the user";
    ASSERT_TRUE(writeBuildValidationFile(root, "codex", b, policy));
    EXPECT_EQ(readFile(path), policy == writer::WritePolicy::Merge
                                  ? "edited by the user"
                                  : buildValidationText("codex", b));
  }
  auto empty = writeBuildValidationFile("", "codex", b, writer::WritePolicy::Merge);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "target root is empty");
}

// Overwrite is the policy that may replace an existing file, so the refusal here comes from the
// link and not from the policy.
TEST(ValidationFile, NeverWritesThroughALink) {
  TempDir dir;
  dir.write("outside.md", "keep me");
  std::filesystem::create_directories(dir / "root");
  std::filesystem::create_symlink(dir / "outside.md", dir / "root/OSTRIVEL-VALIDATE.md");
  schema::Bundle b;
  EXPECT_FALSE(writeBuildValidationFile(dir / "root", "codex", b, writer::WritePolicy::Overwrite));
  EXPECT_EQ(readFile(dir / "outside.md"), "keep me");
}

}  // namespace
}  // namespace ostrivel::cli
