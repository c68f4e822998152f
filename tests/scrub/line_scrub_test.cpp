// The scrub of session files, line by line: the rules of the bundle scrub
// over raw JSON Lines text, which must come out as valid JSON with nothing
// left in the clear, whatever escapes stand around a match.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "scrub/json_line.hpp"
#include "scrub/scrub.hpp"
#include "secrets/scanner.hpp"
#include "support/planted_secrets.hpp"
#include "support/python.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::scrub {
namespace {

// A credential built at run time, so no token-shaped text sits in the sources.
const std::string kScrubbedKey = "sk-ant-api03-" + std::string(24, 'Q');
const std::string kRandomKey = testing::seeded(32, 7);

ScrubOptions acme() {
  ScrubOptions o;
  o.Org = "Acme";
  o.Mode = "auto";
  return o;
}

std::string scrubbed(LineScrubber& s, std::string_view line) {
  std::string out;
  s.Scrub(line, out);
  return out;
}

TEST(LineScrub, JsonStringsAreScrubbedThroughTheirEscapes) {
  const struct {
    const char* name;
    std::string line, want;
  } cases[] = {
      {"plain match", R"({"a":"mail bob@acme.com now"})", R"({"a":"mail <REDACTED_EMAIL> now"})"},
      {"escaped letters of the name", R"({"t":"\u0041cme rocks"})", R"({"t":"<ORG> rocks"})"},
      // In the raw bytes "\nAcme" reads "nAcme", with no word boundary.
      {"name right after an escape", R"({"t":"x\nAcme"})", R"({"t":"x\n<ORG>"})"},
      {"an escaped quote ends the address", R"({"t":"see https://x.test/a\"b\" ok"})",
       R"({"t":"see <REDACTED_URL>\"b\" ok"})"},
      {"an address ending in a backslash", R"({"t":"https://x.test/a\\","n":1})",
       R"({"t":"<REDACTED_URL>","n":1})"},
      {"a match right before a unicode escape", R"({"t":"bob@acme.com\u00e9"})",
       "{\"t\":\"<REDACTED_EMAIL>\xC3\xA9\"}"},
      {"escaped slashes of a home path", R"({"p":"\/Users\/bob\/x"})", R"({"p":"~/x"})"},
      {"a lone surrogate and control characters survive", R"({"t":"\ud800\t\u0001 bob@acme.com"})",
       R"({"t":"\ud800\t\u0001 <REDACTED_EMAIL>"})"},
      {"other strings keep their bytes", R"({"k":"\u00e9\/","t":"Acme","n":[1.5e3,true,null]})",
       R"({"k":"\u00e9\/","t":"<ORG>","n":[1.5e3,true,null]})"},
      {"object keys too", R"({"/Users/bob/x":1})", R"({"~/x":1})"},
      {"a credential", "{\"k\":\"" + kScrubbedKey + "\"}", R"({"k":"<REDACTED_ANTHROPIC_KEY>"})"},
      {"a line of a pretty-printed document", R"(  "email": "bob@acme.com",)",
       R"(  "email": "<REDACTED_EMAIL>",)"},
      {"a line with nothing to scrub stays byte for byte", R"({"a":"caf\u00e9 \"x\" \\"})",
       R"({"a":"caf\u00e9 \"x\" \\"})"},
      {"plain text", "Acme: mail bob@acme.com", "<ORG>: mail <REDACTED_EMAIL>"},
      {"text with a quoted piece", R"(note "x" bob@acme.com)", R"(note "x" <REDACTED_EMAIL>)"},
      {"a string left open", R"({"a":"Acme)", R"({"a":"<ORG>)"},
      {"windows line end", "{\"a\":\"Acme\"}\r", "{\"a\":\"<ORG>\"}\r"},
      // Code as a tool's input holds line feeds and quotes as escapes.
      {"a credential in escaped code",
       R"({"new_string":"x = 1\n    api_key = \")" + kRandomKey + R"(\"\n"})",
       R"({"new_string":"x = 1\n    api_key = \"<REDACTED>\"\n"})"},
      {"a credential word of escaped letters",
       R"({"c":"export GITHUB_\u0054OKEN=)" + kRandomKey + R"("})",
       R"({"c":"export GITHUB_TOKEN=<REDACTED>"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LineScrubber s(acme());
    EXPECT_EQ(scrubbed(s, c.line), c.want);
    const std::int64_t once = s.Redactions();
    EXPECT_EQ(once > 0, c.line != c.want);
    // A line met again (a session repeats its strings) comes out the same,
    // and counts again.
    EXPECT_EQ(scrubbed(s, c.line), c.want);
    EXPECT_EQ(s.Redactions(), 2 * once);
  }
}

// One pass over a line tells the words of all its strings. A word that the
// pass finds across a string's end (from a key into its value, over a
// quote, as the keyword `"auth"` reads) is no word of either, and a string
// of a line comes out as it would alone: random lines of the matcher's own
// keywords, planted credentials, organisation terms, quotes, escapes and
// separators, each equal to its strings scrubbed one at a time.
TEST(LineScrub, AStringOfALineComesOutAsItWouldAlone) {
  // Names, separators and tokens in the shapes the gates of the matcher's
  // rows read, the matcher's keywords, planted credentials and organisation
  // terms.
  std::vector<std::string> pieces = {"\"",
                                     "\n",
                                     "\\",
                                     "\"auth\"",
                                     "\"password\"",
                                     "=",
                                     ": ",
                                     " ",
                                     " is ",
                                     "-",
                                     "_",
                                     ".",
                                     "x",
                                     "Acme",
                                     "/home/bob",
                                     "bob@acme.com",
                                     "10.0.0.1",
                                     "0",
                                     "password",
                                     "api_key",
                                     "token",
                                     "--api-key",
                                     "DB_PASSWORD",
                                     "secret",
                                     "Bearer ",
                                     "path",
                                     "key",
                                     "x-api-key"};
  for (std::uint32_t seed = 1; seed <= 6; ++seed) pieces.push_back(testing::seeded(24, seed));
  const std::vector<std::string> keywords = secrets::Scanner::shared().keywordsByNumber();
  for (const testing::PlantedSecret& p : testing::plantedSecrets(11)) pieces.push_back(p.text);
  // Escapes that no piece's own escaping writes.
  const std::vector<std::string> escapes = {"\\u0041", "\\/", "\\u00e9"};
  std::mt19937 random(5);
  const auto pick = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  // A JSON string body of random pieces, escaped.
  const auto body = [&] {
    std::string out;
    for (std::size_t k = pick(8); k > 0; --k) {
      if (pick(8) == 0) {
        out += escapes[pick(escapes.size())];
        continue;
      }
      const std::string& piece =
          pick(4) == 0 ? keywords[pick(keywords.size())] : pieces[pick(pieces.size())];
      for (const char c : piece) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (c == '\n') {
          out += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
      }
    }
    return out;
  };
  LineScrubber whole(acme());
  LineScrubber alone(acme());
  for (int i = 0; i < 3000; ++i) {
    std::string line = "{";
    std::string want = "{";
    const auto add = [&](const std::string& b, const char* after) {
      line += "\"" + b + "\"" + after;
      std::string one = scrubbed(alone, "\"" + b + "\"");
      want += one + after;
    };
    const std::size_t members = 1 + pick(4);
    for (std::size_t m = 0; m < members; ++m) {
      add(body(), ":");
      if (pick(3) == 0) {
        line += "[";
        want += "[";
        add(body(), ",");
        add(body(), "]");
      } else {
        add(body(), "");
      }
      const char* const next = m + 1 < members ? "," : "}";
      line += next;
      want += next;
    }
    SCOPED_TRACE(line);
    ASSERT_EQ(scrubbed(whole, line), want);
    ASSERT_EQ(whole.Redactions(), alone.Redactions());
  }
  EXPECT_GT(whole.Redactions(), 1000);
}

TEST(LineScrub, KeepTermsAndCountsFollowTheBundleScrub) {
  ScrubOptions o;
  o.KeepTerms = {"KEEP@x.io"};
  LineScrubber s(o);
  EXPECT_EQ(scrubbed(s, R"({"a":"keep@x.io, bob@x.io"})"),
            R"({"a":"keep@x.io, <REDACTED_EMAIL>"})");
  EXPECT_EQ(s.Redactions(), 1);
  EXPECT_EQ(scrubbed(s, "host 10.0.0.1"), "host <REDACTED_IP>");
  EXPECT_EQ(s.Redactions(), 2);
}

TEST(LineScrub, SharedCredentialRulesRunOnSessionLines) {
  LineScrubber s(acme());
  const std::string slack =
      "xox" + std::string("b-") + "1234567890-1234567890123-Q7wE2rT9yU4iO1pA8sD3fG6h";
  // A JSON record: the string is scrubbed decoded and escaped anew.
  EXPECT_EQ(scrubbed(s, R"({"cmd":"psql postgres://app:hunter2@db/x && echo ")" + slack + R"(""})"),
            R"({"cmd":"psql postgres://app:<REDACTED>@db/x && echo "<REDACTED>""})");
  EXPECT_EQ(s.Redactions(), 2);
  EXPECT_EQ(scrubbed(s, "export API_TOKEN=${API_TOKEN}"), "export API_TOKEN=${API_TOKEN}");
  EXPECT_EQ(s.Redactions(), 2);
}

// A clone scrubs as the scrubber it was made from, under the same options,
// and counts its own replacements: the counts of both add up to those of
// one scrubber over all the lines. It takes nothing of what the first one
// met, so it is the same whenever it is made.
TEST(LineScrub, AClonedScrubberScrubsAsTheOriginalAndCountsApart) {
  ScrubOptions keeping = acme();
  keeping.KeepTerms = {"keep@acme.com"};
  keeping.Blocklist = {"Bluebird"};
  ScrubOptions credentials = acme();
  credentials.CredentialsOnly = true;
  const std::vector<std::string> lines = {
      R"({"cwd":"/Users/bob/acme","t":"Acme mail bob@acme.com, keep@acme.com"})",
      R"({"t":"project Bluebird at 10.0.0.1"})",
      "{\"k\":\"" + kScrubbedKey + "\",\"cwd\":\"/Users/bob/acme\"}",
      "plain Acme text",
      R"({"a":"nothing here"})",
  };
  for (const ScrubOptions& options : {keeping, credentials}) {
    SCOPED_TRACE(options.CredentialsOnly ? "credentials only" : "keep terms and a blocklist");
    LineScrubber whole(options);
    std::vector<std::string> want;
    for (const std::string& line : lines) want.push_back(scrubbed(whole, line));

    LineScrubber original(options);
    for (const std::string& line : lines) (void)scrubbed(original, line);
    const std::int64_t first = original.Redactions();
    ASSERT_GT(first, 0);
    const std::unique_ptr<LineScrubber> clone = original.Clone();
    const std::unique_ptr<LineScrubber> cloneOfClone = clone->Clone();
    EXPECT_EQ(clone->Redactions(), 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(scrubbed(*clone, lines[i]), want[i]) << lines[i];
      EXPECT_EQ(scrubbed(*cloneOfClone, lines[i]), want[i]) << lines[i];
    }
    EXPECT_EQ(original.Redactions(), first);
    EXPECT_EQ(clone->Redactions(), whole.Redactions());
    EXPECT_EQ(original.Redactions() + clone->Redactions() + cloneOfClone->Redactions(),
              3 * whole.Redactions());
  }
}

TEST(LineScrub, LineStringsTellJsonFromText) {
  const struct {
    std::string line;
    bool json;
  } cases[] = {
      {R"({"a": [1, -2.5E+3, true, false, null], "b": {}})", true},
      {"", true},
      {R"("x" y)", false},
      {R"({"a": TRUE})", false},
      {R"({"a": "\q"})", false},
      {R"({"a": "\u12"})", false},
      {R"({"a": "x)", false},
      {"plain words", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(jsonLineStrings(c.line).has_value(), c.json);
  }
}

// The escapes that stand for letters or slashes are told apart from those
// of quotes, backslashes and control characters, which no word of the
// rules reads through.
TEST(LineScrub, LineStringsTellUncommonEscapes) {
  const struct {
    const char* line;
    bool escaped, uncommon;
  } cases[] = {
      {R"(["abc"])", false, false},       {R"(["a\"b\\c\n\t"])", true, false},
      {R"(["a\u0041"])", true, true},     {R"(["\/home"])", true, true},
      {R"(["x\n\u00e9\n"])", true, true}, {R"(["\\u0041"])", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto spans = jsonLineStrings(c.line);
    ASSERT_TRUE(spans.has_value());
    ASSERT_EQ(spans->size(), 1u);
    EXPECT_EQ((*spans)[0].escaped, c.escaped);
    EXPECT_EQ((*spans)[0].uncommon, c.uncommon);
  }
}

// Strings are read several bytes a step: a quote or a backslash at any
// place of a step ends the string or is its escape, and a string that does
// not close is no JSON, whatever its length.
TEST(LineScrub, LineStringsFindQuotesAndEscapesAtEveryPlace) {
  for (std::size_t k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const std::string a(k, 'a');
    const std::string b(19 - k, 'b');
    // {"<a>\"<b>":"<a>"} and the same with a backslash escaped.
    for (const std::string escape : {R"(\")", R"(\\)"}) {
      const std::string line = "{\"" + a + escape + b + "\":\"" + a + "\"}";
      const auto spans = jsonLineStrings(line);
      ASSERT_TRUE(spans.has_value()) << line;
      ASSERT_EQ(spans->size(), 2u);
      EXPECT_EQ((*spans)[0].begin, 2u);
      EXPECT_EQ((*spans)[0].end, 2u + a.size() + 2 + b.size());
      EXPECT_TRUE((*spans)[0].escaped);
      EXPECT_EQ((*spans)[1].end - (*spans)[1].begin, a.size());
      EXPECT_FALSE((*spans)[1].escaped);
      EXPECT_EQ(
          decodeJsonStringBody(line.substr((*spans)[0].begin, (*spans)[0].end - (*spans)[0].begin)),
          a + escape.substr(1) + b);
    }
    EXPECT_FALSE(jsonLineStrings("[\"" + a + b).has_value());
    EXPECT_FALSE(jsonLineStrings("[\"" + a + "\\").has_value());
  }
}

// Python writes thousands of JSON lines in both of its escape styles, with
// the organisation name, addresses, keys, URLs and home paths set among
// escapes, quotes, backslashes and characters past the BMP; after the scrub
// python's json reads every line, finds the same structure, and no decoded
// text holds any of them.
TEST(LineScrub, PythonReadsEveryScrubbedLineAndFindsNothingInTheClear) {
  testing::TempDir dir;
  dir.write("gen.py", R"(import json, random, sys
random.seed(7)
key = "sk-ant-api03-" + "Q" * 24
pieces = ["Acme", "ACME", "bob@acme.com", "https://acme.test/p?token=s3cr3t", key,
          "/Users/bob/src", "\n", "\"", "\\", "\u00e9", "\u2028", "\U0001F600", "\t", " ", "x",
          "/", "\\u00e9", "<", "'", "\x01"]
def text():
    return "".join(random.choice(pieces) for _ in range(random.randint(0, 12)))
with open(sys.argv[1], "w", encoding="utf-8") as f:
    for i in range(3000):
        obj = {"n": i, text(): text(), "list": [text(), {"k": text()}, 1.5, None]}
        f.write(json.dumps(obj, ensure_ascii=bool(i % 2)) + "\n")
)");
  const testing::ShellResult gen = testing::shell("python3 " + testing::shellQuote(dir / "gen.py") +
                                                  " " + testing::shellQuote(dir / "in.jsonl"));
  ASSERT_EQ(gen.status, 0) << gen.out;

  LineScrubber s(acme());
  std::string out;
  const std::string in = dir.read("in.jsonl");
  std::string_view rest = in;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    s.Scrub(rest.substr(0, feed), out);
    out += '\n';
    rest.remove_prefix(feed + 1);
  }
  dir.write("out.jsonl", out);
  EXPECT_GT(s.Redactions(), 3000);

  const nlohmann::json verdict = testing::runPythonJson(dir, R"py(import json, re, sys
def texts(v):
    if isinstance(v, str):
        yield v
    elif isinstance(v, list):
        for x in v: yield from texts(x)
    elif isinstance(v, dict):
        for k, x in v.items():
            yield k
            yield from texts(x)
ins = open(sys.argv[1], encoding="utf-8").read().split("\n")
outs = open(sys.argv[2], encoding="utf-8").read().split("\n")
assert len(ins) == len(outs)
bad = []
for a, b in zip(ins, outs):
    if not a:
        continue
    x, y = json.loads(a), json.loads(b)
    assert y["n"] == x["n"] and len(y) <= len(x) and len(y["list"]) == 4
    for t in texts(y):
        # The name is a whole word in ASCII terms, as the rule takes it.
        low = t.lower()
        if re.search(r"(?<![a-z0-9_])acme(?![a-z0-9_])", low) or any(
                s in low for s in ("bob@", "sk-ant-", "s3cr3t", "/users/")):
            bad.append(t)
print(json.dumps({"bad": bad[:5]}))
)py",
                                                        {dir / "in.jsonl", dir / "out.jsonl"});
  EXPECT_EQ(verdict, nlohmann::json({{"bad", nlohmann::json::array()}}));
}

}  // namespace
}  // namespace ostrivel::scrub
