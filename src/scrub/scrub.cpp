#include "scrub/scrub.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "scrub/json_line.hpp"
#include "secrets/literal_index.hpp"
#include "secrets/scanner.hpp"
#include "secrets/secret_rules.hpp"
#include "secrets/secret_text.hpp"
#include "secrets/value.hpp"

namespace ostrivel::scrub {
namespace {

constexpr std::string_view kRedact = "redact";
constexpr std::string_view kDrop = "drop";

// Lower-case phrases that mark a text as being about another machine, account
// or agent rather than about the user's work.
constexpr std::string_view kIdentitySignalTerms[] = {
    "macbook",          "mac studio",   "workstation", "imac",           "mac pro",
    "1password",        "1pw",          "1p macbook",  "1p machine",     "enterprise account",
    "personal account", "work account", "two claude",  "other claude",   "other agent",
    "two brains",       "two ai",       "twin",        "mirror machine", "bridge",
};
static_assert(std::size(kIdentitySignalTerms) == 20);

}  // namespace

// Outside the anonymous namespace, as LineScrubber::Impl holds the rules.

// How a rule's match is shown to the decision callback and in the report.
enum class Shown {
  kMatch,        // the matched text itself
  kReplacement,  // the replacement token: the match is a credential
  kMaskedUrl,    // the URL with user information and query values masked
  kEmail,        // the address, its local part masked inside a URL's authority
};

struct Rule {
  std::string name;
  std::shared_ptr<const RE2> re;  // a built-in rule's is shared by every run
  std::string replacement;        // inserted literally
  bool keepable = false;          // keep terms protect its matches
  Shown shown = Shown::kMatch;
  std::string term;  // an organisation or blocklist rule's literal term
};

namespace {

struct BuiltinRule {
  std::string_view name;
  std::string_view pattern;
  std::string_view replacement;
  bool keepable;
  Shown shown;
  // "|"-separated words, one of which stands (in some letter case) in every
  // match of the pattern: a text that holds none is not run through it.
  std::string_view triggers;
};

// Order matters: each rule runs over the output of the ones before it.
constexpr BuiltinRule kBuiltinRules[] = {
    {"url", R"(https?://[^\t\n\f\r )>"']+)", "<REDACTED_URL>", true, Shown::kMaskedUrl, "http"},
    // After "url": an address with user information ("https://user:pw@host/?token=...")
    // must go whole, not be cut at the at sign by this rule.
    {"email", R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})", "<REDACTED_EMAIL>", true,
     Shown::kEmail, "@"},
    // Long-term (AKIA) and temporary (ASIA) access key ids.
    {"aws-key", R"((?:AKIA|ASIA)[0-9A-Z]{16})", "<REDACTED_AWS_KEY>", false, Shown::kReplacement,
     "akia|asia"},
    // Secret and restricted keys, live or test.
    {"stripe-key", R"((?:sk|rk)_(?:live|test)_[A-Za-z0-9]{20,})", "<REDACTED_STRIPE_KEY>", false,
     Shown::kReplacement, "_live_|_test_"},
    {"anthropic-key", R"(sk-ant-[A-Za-z0-9_-]{20,})", "<REDACTED_ANTHROPIC_KEY>", false,
     Shown::kReplacement, "sk-ant-"},
    // Project, service-account and admin keys, then the older unprefixed form.
    {"openai-key", R"(sk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_-]{20,}|[A-Za-z0-9]{32,}))",
     "<REDACTED_OPENAI_KEY>", false, Shown::kReplacement, "sk-"},
    // Classic personal access tokens (ghp_), OAuth, user-to-server,
    // server-to-server and refresh tokens, and fine-grained personal access
    // tokens.
    {"github-token", R"((?:gh[pousr]_[A-Za-z0-9]{30,}|github_pat_[A-Za-z0-9_]{30,}))",
     "<REDACTED_GITHUB_TOKEN>", false, Shown::kReplacement, "gh|github_pat_"},
    {"private-ip",
     R"(\b(?:10(?:\.[0-9]{1,3}){3}|172\.(?:1[6-9]|2[0-9]|3[01])(?:\.[0-9]{1,3}){2}|192\.168(?:\.[0-9]{1,3}){2})\b)",
     "<REDACTED_IP>", true, Shown::kMatch, "10.|172.|192.168"},
    // The user-name part of a macOS or Linux home path; what follows stays.
    {"home-path", R"(/(?:Users|home)/[a-zA-Z0-9._-]+)", "~", false, Shown::kMatch, "/users|/home"},
    {"hostname-local", R"(\b[A-Za-z0-9][A-Za-z0-9.-]*\.local\b)", "<REDACTED_HOSTNAME>", true,
     Shown::kMatch, ".local"},
    {"onepassword-account", R"(\b[a-zA-Z][a-zA-Z0-9_-]*[_-]1pw\b)", "<REDACTED_ACCOUNT>", true,
     Shown::kMatch, "1pw"},
    {"okta-subdomain", R"(\b[a-z0-9-]+\.okta\.com\b)", "<REDACTED_OKTA>", true, Shown::kMatch,
     ".okta.com"},
    {"slack-workspace", R"(\b[a-z0-9-]+\.slack\.com\b)", "<REDACTED_SLACK>", true, Shown::kMatch,
     ".slack.com"},
};
static_assert(std::size(kBuiltinRules) == 13);

// `bytewise` matches the text byte by byte rather than character by character.
// The built-in patterns are ASCII only, so on valid UTF-8 both agree (no ASCII
// class or literal matches a byte of a multi-byte character, and a negated
// class takes such characters whole); on a byte that is not valid UTF-8 a
// character-wise negated class stops, which would cut a URL short there and
// leave the rest of it, query and all, in the clear.
std::unique_ptr<RE2> compile(const std::string& pattern, bool bytewise = false) {
  RE2::Options opts;
  opts.set_log_errors(false);
  if (bytewise) opts.set_encoding(RE2::Options::EncodingLatin1);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return nullptr;
  return re;
}

// The term with each invalid UTF-8 byte replaced by U+FFFD, as the bundle
// reader stores such bytes; the pattern engine refuses invalid UTF-8.
std::string validUtf8(std::string_view term) {
  if (base::isValidUtf8(term)) return std::string(term);
  std::string out;
  for (std::size_t pos = 0; pos < term.size();) {
    const base::Rune r = base::decodeRune(term, pos);
    if (r.valid) {
      out.append(term.substr(pos, r.len));
    } else {
      base::appendUtf8(out, base::kReplacementChar);
    }
    pos += r.len;
  }
  return out;
}

bool isAsciiWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A whole-word pattern for a literal `term`. `\b` is only put at an end whose
// character is a word character: next to a non-word character (as in "Acme
// Inc." or "C++") it would demand a word character outside the term and so
// miss the term where it stands alone.
std::string wholeWordPattern(const std::string& term) {
  assert(!term.empty());
  std::string pattern = "(?i)";
  if (isAsciiWordByte(term.front())) pattern += "\\b";
  pattern += RE2::QuoteMeta(term);
  if (isAsciiWordByte(term.back())) pattern += "\\b";
  return pattern;
}

}  // namespace

// The rules of one run, in order, and the keep terms that protect matches of
// the keepable ones.
struct RuleSet {
  std::vector<Rule> rules;
  std::unordered_set<std::string> keep;  // lower-cased
  // Every rule's pattern in one set: a text in which none matches, and no
  // keyword of the credential matcher stands (`Scanner::mayHold`, a pass of
  // its own that is quicker than the keywords in this set), is read twice
  // only. Null when a rule cannot stand in it (a term that is not ASCII) or
  // the set cannot be built.
  std::shared_ptr<const RE2::Set> quick;
  // A word of every rule and every keyword of the credential matcher: a
  // text that holds none of them matches nothing, and is read once. Far
  // quicker than the set over the long lines of a session log. Null when a
  // term has no such word.
  std::shared_ptr<const secrets::LiteralIndex> gate;
  // The same without the credential matcher's keywords: a text that holds
  // none of its words matches none of `rules` (the matcher may still find
  // something).
  std::shared_ptr<const secrets::LiteralIndex> ruleGate;
  // The words of `gate`, each told as a word of `rules` (-1) or as the
  // credential matcher's keyword of that number: one pass that tells all
  // that `mayMatchRules` and the matcher's own pass would. Null when `gate`
  // is.
  struct WordIndex {
    secrets::LiteralIndex index;
    std::vector<int> keyword;  // by word

    void addRuleWord(std::string_view word) {
      index.add(word);
      keyword.push_back(-1);
    }
  };
  std::shared_ptr<const WordIndex> words;

  bool keeps(const Rule& rule, std::string_view match) const {
    // The example key ids of AWS's own documentation are no credential.
    if (rule.name == "aws-key" && secrets::isDocumentedExample(match)) return true;
    return rule.keepable && !keep.empty() && keep.contains(base::toLowerSimple(match));
  }

  void buildQuick() {
    // The built-in rules alone (no organisation, no blocklist) are the same
    // for every run: their set is built once.
    if (rules.size() == std::size(kBuiltinRules)) {
      static const std::shared_ptr<const RE2::Set> builtin = makeQuick(rules);
      quick = builtin;
    } else {
      quick = makeQuick(rules);
    }
  }

  static std::shared_ptr<const RE2::Set> makeQuick(const std::vector<Rule>& rules) {
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_encoding(RE2::Options::EncodingLatin1);
    auto out = std::make_shared<RE2::Set>(opts, RE2::UNANCHORED);
    for (const Rule& rule : rules) {
      const std::string& pattern = rule.re->pattern();
      const bool ascii = std::all_of(pattern.begin(), pattern.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      if (!ascii || out->Add(pattern, nullptr) < 0) return nullptr;
    }
    if (!out->Compile()) return nullptr;
    return out;
  }

  // Which rules (by their place in `rules`) match somewhere in `text`, and
  // whether a keyword of the credential matcher stands in it: all of them
  // when the set cannot tell.
  struct Hits {
    std::vector<bool> rules;
    bool keywords = true;
  };
  Hits hitsIn(std::string_view text) const {
    if (!mayMatch(text)) return Hits{std::vector<bool>(rules.size(), false), false};
    return Hits{rulesIn(text), secrets::Scanner::shared().mayHold(text)};
  }

  // Which rules (by their place in `rules`) match somewhere in `text`: all
  // of them when the set cannot tell.
  std::vector<bool> rulesIn(std::string_view text) const {
    std::vector<bool> out(rules.size(), true);
    if (!quick) return out;
    std::vector<int> found;
    RE2::Set::ErrorInfo error{};
    if (!quick->Match(re2::StringPiece(text.data(), text.size()), &found, &error) &&
        error.kind != RE2::Set::kNoError) {
      return out;
    }
    std::fill(out.begin(), out.end(), false);
    for (const int i : found) out[static_cast<std::size_t>(i)] = true;
    return out;
  }

  // What one pass over a text tells: whether a word of `rules` stands in
  // it, whether a keyword of the credential matcher does, and where each
  // keyword stands. Without `known`, the words could not be indexed and the
  // text wants every rule.
  struct Words {
    bool rules = true;
    bool keywords = true;
    bool known = false;
    std::vector<secrets::KeywordAt> places;  // in text order
  };

  // Fills `out` for `text`; `out.places` is reused from call to call.
  void wordsIn(std::string_view text, Words& out) const {
    if (!words) {
      out.rules = out.keywords = true;
      out.known = false;
      return;
    }
    startWords(out);
    words->index.scan(text, [&](std::size_t word, std::size_t at) {
      addWord(word, at, out);
      return false;
    });
    endWords(text, out);
  }

  // `wordsIn` word by word: emptied, each word found, then the places that
  // are left.
  static void startWords(Words& out) {
    out.rules = false;
    out.known = true;
    out.places.clear();
  }
  void addWord(std::size_t word, std::size_t at, Words& out) const {
    const int k = words->keyword[word];
    if (k < 0) {
      out.rules = true;
    } else {
      out.places.push_back(secrets::KeywordAt{static_cast<std::size_t>(k), at});
    }
  }
  static void endWords(std::string_view text, Words& out) {
    // Most places of the credential matcher's keywords in a session's text
    // ("path", "key", a full stop) are where none of its rows could start:
    // a text with none left needs no look by it.
    if (!out.places.empty()) secrets::Scanner::shared().dropIdlePlaces(text, out.places);
    out.keywords = !out.places.empty();
  }

  // A word of `words` where it stands in a line: from `at` up to `end`.
  struct LineWord {
    std::uint32_t word = 0;
    std::uint32_t at = 0;
    std::uint32_t end = 0;
  };

  // Every word of `words` in `line`, in text order, into `out` (emptied
  // first). One pass over a session line tells the words of all its
  // strings, dozens of them mostly a few bytes long, where a pass over each
  // would cost more in setting out than in reading.
  void wordsInLine(std::string_view line, std::vector<LineWord>& out) const {
    out.clear();
    const secrets::Scanner& scanner = secrets::Scanner::shared();
    words->index.scan(line, [&](std::size_t word, std::size_t at) {
      // The bytes around a place tell the same in the line as in its
      // string, where they are the string's; a string's quotes turn away
      // what its edges would.
      if (const int k = words->keyword[word]; k >= 0 && !scanner.mayKeepPlace(k, line, at)) {
        return false;
      }
      out.push_back(LineWord{static_cast<std::uint32_t>(word), static_cast<std::uint32_t>(at),
                             static_cast<std::uint32_t>(at + words->index.wordSize(word))});
      return false;
    });
  }

  // `wordsIn` for the body of a line's string without escapes, from `begin`
  // up to `end` of the line, out of the words `found` that start in it.
  void wordsOf(std::string_view body, std::size_t begin, std::span<const LineWord> found,
               Words& out) const {
    startWords(out);
    const std::size_t end = begin + body.size();
    for (const LineWord& w : found) {
      // Only a word with a quote of its own can run on past the closing one.
      if (w.end <= end) addWord(w.word, w.at - begin, out);
    }
    endWords(body, out);
  }

  // False only when surely no rule, ours or the credential matcher's,
  // matches in `text`.
  bool mayMatch(std::string_view text) const { return !gate || gate->any(text); }

  // False only when surely none of `rules` matches in `text`.
  bool mayMatchRules(std::string_view text) const { return !ruleGate || ruleGate->any(text); }

  // The gate of `rules`: the triggers of the built-in rules, the longest run
  // of each term that surely stands in its every match, and the credential
  // keywords.
  void buildGate() {
    // The words of the built-in rules and the keywords are the same for
    // every run: indexed once, copied where a run adds its terms.
    static const std::shared_ptr<const secrets::LiteralIndex> builtinRules = [] {
      auto out = std::make_shared<secrets::LiteralIndex>();
      for (const BuiltinRule& b : kBuiltinRules) addWords(*out, b.triggers);
      return out;
    }();
    static const std::shared_ptr<const secrets::LiteralIndex> builtin = [] {
      auto out = std::make_shared<secrets::LiteralIndex>(*builtinRules);
      for (const std::string& word : secrets::Scanner::shared().keywords()) out->add(word);
      return out;
    }();
    static const std::shared_ptr<const WordIndex> builtinWords = [] {
      auto out = std::make_shared<WordIndex>();
      for (const BuiltinRule& b : kBuiltinRules) {
        forEachWord(b.triggers, [&](std::string_view w) { out->addRuleWord(w); });
      }
      const std::vector<std::string> keywords = secrets::Scanner::shared().keywordsByNumber();
      for (std::size_t k = 0; k < keywords.size(); ++k) {
        out->index.add(keywords[k]);
        out->keyword.push_back(static_cast<int>(k));
      }
      return out;
    }();
    if (rules.size() == std::size(kBuiltinRules)) {
      gate = builtin;
      ruleGate = builtinRules;
      words = builtinWords;
      return;
    }
    auto out = std::make_shared<secrets::LiteralIndex>(*builtin);
    auto own = std::make_shared<secrets::LiteralIndex>(*builtinRules);
    auto both = std::make_shared<WordIndex>(*builtinWords);
    for (std::size_t i = std::size(kBuiltinRules); i < rules.size(); ++i) {
      const std::string word = literalRunOf(rules[i].term);
      if (word.empty()) return;
      out->add(word);
      own->add(word);
      both->addRuleWord(word);
    }
    gate = std::move(out);
    ruleGate = std::move(own);
    words = std::move(both);
  }

  template <typename F>
  static void forEachWord(std::string_view words, F&& f) {
    while (!words.empty()) {
      const std::size_t bar = words.find('|');
      f(words.substr(0, bar));
      if (bar == std::string_view::npos) break;
      words.remove_prefix(bar + 1);
    }
  }

  static void addWords(secrets::LiteralIndex& index, std::string_view words) {
    forEachWord(words, [&](std::string_view w) { index.add(w); });
  }

  // The longest run of `term` that every case-insensitive match of it holds
  // byte for byte in some ASCII letter case: ASCII, and neither "k" nor "s",
  // which also match the Kelvin sign and the long s.
  static std::string literalRunOf(std::string_view term) {
    std::string_view best;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= term.size(); ++i) {
      const char c = i < term.size() ? term[i] : '\0';
      const bool keeps =
          i < term.size() && static_cast<unsigned char>(c) < 0x80 && c != 'k' && c != 's';
      if (keeps) continue;
      if (i - start > best.size()) best = term.substr(start, i - start);
      start = i + 1;
    }
    return std::string(best);
  }
};

namespace {

void addTermRule(RuleSet& set, std::string name, std::string term, const std::string& pattern,
                 std::string replacement) {
  auto re = compile(pattern);
  // Literal terms compile unless they exceed the engine's memory budget; such
  // a term is skipped rather than failing the run.
  if (!re) return;
  set.rules.push_back(Rule{std::move(name), std::move(re), std::move(replacement), false,
                           Shown::kMatch, std::move(term)});
}

// The compiled built-in patterns, in the order of `kBuiltinRules`. Built once
// per process, on first use: they never change, and a compiled pattern may be
// matched by any number of runs and threads at once.
const std::vector<std::shared_ptr<const RE2>>& builtinPatterns() {
  static const std::vector<std::shared_ptr<const RE2>> patterns = [] {
    std::vector<std::shared_ptr<const RE2>> out;
    out.reserve(std::size(kBuiltinRules));
    for (const auto& b : kBuiltinRules) {
      auto re = compile(std::string(b.pattern), /*bytewise=*/true);
      assert(re && "built-in scrub patterns compile");
      out.push_back(std::move(re));
    }
    return out;
  }();
  return patterns;
}

RuleSet buildRuleSet(const ScrubOptions& options) {
  RuleSet set;
  for (const auto& term : options.KeepTerms) set.keep.insert(base::toLowerSimple(term));
  const auto& patterns = builtinPatterns();
  for (std::size_t i = 0; i < std::size(kBuiltinRules); ++i) {
    const BuiltinRule& b = kBuiltinRules[i];
    set.rules.push_back(Rule{
        std::string(b.name), patterns[i], std::string(b.replacement), b.keepable, b.shown, {}});
  }
  if (!options.Org.empty()) {
    const std::string org = validUtf8(options.Org);
    addTermRule(set, "org-name", org, wholeWordPattern(org), "<ORG>");
  }
  for (const auto& term : options.Blocklist) {
    if (term.empty()) continue;
    std::string word = validUtf8(term);
    const std::string pattern = "(?i)" + RE2::QuoteMeta(word);
    addTermRule(set, "blocklist", std::move(word), pattern, "<REDACTED>");
  }
  set.buildQuick();
  set.buildGate();
  return set;
}

// Slack's own hosts, which name no workspace: the address of an incoming
// webhook, the API, the downloads. A workspace called "hooks" cannot be made.
bool slackServiceHost(std::string_view match) {
  const std::string_view label = match.substr(0, match.find('.'));
  for (const std::string_view own :
       {"hooks", "api", "app", "files", "slack-files", "status", "www", "downloads", "edgeapi",
        "wss-primary", "slack-redir", "slackb", "a", "ca", "my", "join"}) {
    if (label == own) return true;
  }
  return false;
}

// Replaces each match of `rule` in `field`, leftmost first and not
// overlapping, that `accept` (called with the match's start and end in the
// unchanged field) takes, by the rule's replacement. The field is rebuilt
// only when something is replaced.
template <class Accept>
void replaceMatches(const Rule& rule, std::string& field, Accept&& accept) {
  const re2::StringPiece text(field.data(), field.size());
  std::string out;
  std::size_t copied = 0;  // bytes of `text` already handled in `out`
  bool changed = false;
  std::size_t pos = 0;
  re2::StringPiece m;
  while (pos <= text.size() && rule.re->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    const auto start = static_cast<std::size_t>(m.data() - text.data());
    const std::size_t end = start + m.size();
    // No rule matches the empty text (terms are never empty).
    assert(end > start);
    const bool ownHost =
        rule.name == "slack-workspace" && slackServiceHost(std::string_view(m.data(), m.size()));
    if (!ownHost && accept(start, end)) {
      if (!changed) out.reserve(field.size());
      out.append(field, copied, start - copied);
      out += rule.replacement;
      copied = end;
      changed = true;
    }
    pos = end > start ? end : end + 1;
  }
  if (changed) {
    out.append(field, copied, std::string::npos);
    field = std::move(out);
  }
}

class Scrubber {
 public:
  explicit Scrubber(ScrubOptions options)
      : options_(std::move(options)), set_(buildRuleSet(options_)) {}

  Report run(schema::Bundle& b);

 private:
  bool keeps(const Rule& rule, std::string_view match) const { return set_.keeps(rule, match); }
  bool decide(std::string_view location, std::string_view rule, std::string_view match,
              std::string_view action);
  std::string shownMatch(const Rule& rule, std::string_view text, std::size_t start,
                         std::size_t end) const;

  void redact(std::string& field, std::string_view location);
  // Only the credential rules (this engine's and the shared ones), for the
  // places whose other text must stay as it is: server URLs and arguments,
  // command bodies, settings values, files that are not text.
  void redactCredentials(std::string& field, std::string_view location, bool asciiOnly = false);
  // The shared credential rules, after this engine's own.
  void redactShared(std::string& field, std::string_view location, bool asciiOnly);
  // A carried file's bytes: redacted like any text, except a file that is not
  // text (invalid UTF-8 or a NUL byte: fonts, images, archives), whose bytes
  // stay as they are but for credentials written in ASCII among them (any
  // other rewrite, an address or a name, would corrupt a file that holds
  // nothing secret); the report names it as left unread.
  void redactFile(std::string& content, std::string_view location);
  std::size_t countHits(std::string_view text,
                        std::size_t stopAt = std::numeric_limits<std::size_t>::max()) const;

  void walkEnv(std::vector<schema::MCPServer>& servers);
  void walkServers(std::vector<schema::MCPServer>& servers);
  // Replaces the values of secret-looking keys and redacts credentials from
  // the other strings, in arrays too.
  void dropSecretKeys(schema::JsonValue& object, const std::string& prefix);
  // Redacts credentials from every string under `value`, in objects and
  // arrays alike.
  void walkJsonStrings(schema::JsonValue& value, const std::string& location);
  // A string given to a name (a header, a setting), read with its name as
  // the line "name: value" would be: "Authorization": "Token ..." and
  // "X-Honeycomb-Team": "..." are credentials by their names.
  void redactNamed(std::string& value, const std::string& name, const std::string& location);
  // One element of an argument list: a credential flag standing alone
  // (`flag` is what the element before it named) gives its value as the
  // next element (["--api-key", "V"]), which is then the secret, whole.
  void redactArgument(std::string& arg, secrets::NameKind& flag, const std::string& location);
  // A JSON document that is no settings file (a plugin manifest): every
  // string a credential name holds whose value is a secret, every literal
  // value of an MCP server's "env", and credentials in the other strings.
  void walkJsonCredentials(schema::JsonValue& value, const std::string& location, bool inEnv);
  // Session transcripts, line by line with the text rules.
  void walkSessions(std::vector<schema::SessionArtifact>& sessions);

  ScrubOptions options_;
  RuleSet set_;
  Report report_;
};

bool Scrubber::decide(std::string_view location, std::string_view rule, std::string_view match,
                      std::string_view action) {
  if (options_.Decide && !options_.Decide(location, rule, match, action)) return false;
  ++report_.Findings;
  if (action == kDrop) {
    ++report_.Dropped;
  } else {
    ++report_.Redactions;
  }
  report_.Items.push_back(
      Finding{std::string(location), std::string(rule), std::string(match), std::string(action)});
  return true;
}

// Masks each value of an "&"-separated list of parameters; a parameter
// without "=" is masked whole.
void appendMaskedParams(std::string& out, std::string_view params) {
  bool first = true;
  while (true) {
    const std::size_t amp = params.find('&');
    const std::string_view param = params.substr(0, amp);
    if (!first) out += '&';
    first = false;
    const std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      out.append(param.substr(0, eq + 1));
      if (eq + 1 < param.size()) out += "***";
    } else if (!param.empty()) {
      out += "***";
    }
    if (amp == std::string_view::npos) break;
    params.remove_prefix(amp + 1);
  }
}

// A URL as it may be shown: user information (which may hold a password) and
// the values of the query (which often hold tokens or signatures) become
// "***", and so do the values of a fragment made of parameters (as OAuth
// returns access tokens); scheme, host and path stay.
std::string maskUrl(std::string_view url) {
  std::string out;
  std::size_t authStart = url.find("://");
  assert(authStart != std::string_view::npos);
  authStart += 3;
  const std::size_t authEnd = std::min(url.find_first_of("/?#", authStart), url.size());
  const std::string_view authority = url.substr(authStart, authEnd - authStart);
  out.append(url.substr(0, authStart));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) {
    out.append(authority);
  } else {
    out += "***@";
    out.append(authority.substr(at + 1));
  }
  std::string_view rest = url.substr(authEnd);
  const std::size_t hash = rest.find('#');
  std::string_view fragment;
  if (hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  const std::size_t qmark = rest.find('?');
  out.append(rest.substr(0, qmark));
  if (qmark != std::string_view::npos) {
    out += '?';
    appendMaskedParams(out, rest.substr(qmark + 1));
  }
  if (hash != std::string_view::npos) {
    out += '#';
    if (fragment.find('=') != std::string_view::npos) {
      appendMaskedParams(out, fragment);
    } else {
      out.append(fragment);
    }
  }
  return out;
}

// True when the address starting at `text[start]` is the user information and
// host of a URL ("postgres://user:pw@db.example.com"): its local part may then
// be a password or a token.
bool inUrlAuthority(std::string_view text, std::size_t start) {
  std::size_t i = start;
  while (i > 0 &&
         std::string_view(" \t\r\n\"'<>()[]{}/@?#").find(text[i - 1]) == std::string_view::npos) {
    --i;
  }
  return i >= 3 && text.substr(i - 3, 3) == "://";
}

std::string Scrubber::shownMatch(const Rule& rule, std::string_view text, std::size_t start,
                                 std::size_t end) const {
  const std::string_view match = text.substr(start, end - start);
  std::string shown;
  switch (rule.shown) {
    case Shown::kReplacement:
      return rule.replacement;
    case Shown::kMaskedUrl:
      shown = maskUrl(match);
      break;
    case Shown::kEmail:
      shown = inUrlAuthority(text, start) ? "***" + std::string(match.substr(match.find('@')))
                                          : std::string(match);
      break;
    case Shown::kMatch:
      shown = std::string(match);
      break;
  }
  // A credential can stand inside another rule's match (a key in a URL's
  // path, a token as the local part of an e-mail address): it is shown as its
  // token too.
  const auto always = [](std::size_t, std::size_t) { return true; };
  for (const Rule& r : set_.rules) {
    if (r.shown == Shown::kReplacement) replaceMatches(r, shown, always);
  }
  // So is one of the shared matcher's (a webhook's token in its path).
  std::vector<secrets::SecretHit> hits;
  std::string clean = secrets::Scanner::shared().redact(shown, hits);
  if (!hits.empty()) shown = std::move(clean);
  return shown;
}

// Whether a match is ASCII text: no NUL, no byte above 0x7f.
bool isAsciiText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x80;
  });
}

void Scrubber::redactFile(std::string& content, std::string_view location) {
  if (content.find('\0') != std::string::npos || !base::isValidUtf8(content)) {
    report_.Unread.emplace_back(location);
    redactCredentials(content, location, /*asciiOnly=*/true);
    return;
  }
  redact(content, location);
}

// Runs every rule over the field, each over the previous rule's output. The
// field is rebuilt only when a rule replaces something.
void Scrubber::redact(std::string& field, std::string_view location) {
  if (field.empty() || !set_.mayMatch(field)) return;
  if (set_.mayMatchRules(field)) {
    for (const Rule& rule : set_.rules) {
      replaceMatches(rule, field, [&](std::size_t start, std::size_t end) {
        const std::string_view match(field.data() + start, end - start);
        return !keeps(rule, match) &&
               decide(location, rule.name, shownMatch(rule, field, start, end), kRedact);
      });
    }
  }
  redactShared(field, location, false);
}

void Scrubber::redactCredentials(std::string& field, std::string_view location, bool asciiOnly) {
  if (field.empty() || !set_.mayMatch(field)) return;
  for (const Rule& rule : set_.rules) {
    if (rule.shown != Shown::kReplacement) continue;
    replaceMatches(rule, field, [&](std::size_t start, std::size_t end) {
      return (!asciiOnly || isAsciiText(std::string_view(field.data() + start, end - start))) &&
             decide(location, rule.name, rule.replacement, kRedact);
    });
  }
  redactShared(field, location, asciiOnly);
}

void Scrubber::redactShared(std::string& field, std::string_view location, bool asciiOnly) {
  if (field.empty()) return;
  const secrets::Scanner& shared = secrets::Scanner::shared();
  // A credential is shown as its replacement only.
  const auto accept = [&](std::string_view rule, std::string_view) {
    return decide(location, rule, secrets::kPlaceholder, kRedact);
  };
  std::vector<secrets::SecretHit> hits;
  if (!asciiOnly) {
    std::string out = shared.redact(field, hits, accept);
    if (!hits.empty()) field = std::move(out);
    return;
  }
  // Bytes that are not text: each run of ASCII text among them is a text of
  // its own, so a value ends where its run does.
  const auto textByte = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7f) || u == '\t' || u == '\n' || u == '\r';
  };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < field.size();) {
    if (!textByte(field[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < field.size() && textByte(field[end])) ++end;
    const std::string_view run(field.data() + i, end - i);
    const std::size_t before = hits.size();
    std::string clean = run.size() >= 8 ? shared.redact(run, hits, accept) : std::string();
    if (hits.size() != before) {
      out.append(field, copied, i - copied);
      out += clean;
      copied = end;
    }
    i = end;
  }
  if (copied > 0) {
    out.append(field, copied, std::string::npos);
    field = std::move(out);
  }
}

// The number of matches that no keep term protects, every rule scanning the
// unchanged text. Counting stops once `stopAt` is reached.
std::size_t Scrubber::countHits(std::string_view textView, std::size_t stopAt) const {
  std::size_t hits = 0;
  const re2::StringPiece text(textView.data(), textView.size());
  for (const Rule& rule : set_.rules) {
    std::size_t pos = 0;
    re2::StringPiece m;
    while (pos <= text.size() && rule.re->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
      const auto start = static_cast<std::size_t>(m.data() - text.data());
      const std::size_t end = start + m.size();
      if (!keeps(rule, std::string_view(m.data(), m.size())) && ++hits >= stopAt) return hits;
      pos = end > start ? end : end + 1;
    }
  }
  return hits;
}

bool identitySignalInName(std::string_view text) {
  const std::string lower = base::toLowerSimple(text);
  for (std::string_view term : kIdentitySignalTerms) {
    if (lower.find(term) != std::string::npos) return true;
  }
  return false;
}

bool identitySignalInBody(std::string_view text) {
  const std::string lower = base::toLowerSimple(text);
  int found = 0;
  for (std::string_view term : kIdentitySignalTerms) {
    if (lower.find(term) != std::string::npos && ++found >= 2) return true;
  }
  return false;
}

bool isSecretRef(std::string_view value) {
  return value.starts_with("op://") || value.starts_with("${") || value.starts_with("keychain:");
}

// Visits each item with its index in the list as it was, and removes the
// items for which `visit` returns true; the others keep their order.
template <class T, class F>
void walkList(std::vector<T>& items, F&& visit) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (visit(items[i], i)) continue;
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

template <class T, class F>
void walkList(schema::List<T>& list, F&& visit) {
  // items() marks the list filled: a never-filled list must stay null.
  if (list.empty()) return;
  walkList(list.items(), std::forward<F>(visit));
}

void Scrubber::walkEnv(std::vector<schema::MCPServer>& servers) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // std::map: variables are visited in name order.
    for (auto& [name, value] : servers[i].Env) {
      if (value.empty() || isSecretRef(value)) continue;
      if (options_.CredentialsOnly) {
        // The value decides, under the variable's own name, whatever it is
        // called: a server's key may sit under any name.
        const secrets::NameKind kind = secrets::nameKind(name);
        if (!secrets::isSecretValue(
                value, kind == secrets::NameKind::kNone ? secrets::NameKind::kSecret : kind,
                true)) {
          redactCredentials(value, fmt::format("mcp_servers[{}].env.{}", i, name));
          continue;
        }
      }
      if (decide(fmt::format("mcp_servers[{}].env.{}", i, name), "mcp-env-literal",
                 "env value literal", kRedact)) {
        value = "<REDACTED>";
      }
    }
  }
}

void Scrubber::dropSecretKeys(schema::JsonValue& object, const std::string& prefix) {
  assert(object.is_object());
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    const std::string location = prefix + "." + key;
    const std::string lower = base::toLowerSimple(key);
    bool replaced = false;
    if (options_.CredentialsOnly) {
      const secrets::NameKind kind = secrets::nameKind(key);
      if (kind != secrets::NameKind::kNone && it.value().is_string() &&
          secrets::isSecretValue(it.value().get_ref<const std::string&>(), kind, true) &&
          decide(location, "settings-secret-key", key, kRedact)) {
        it.value() = "<REDACTED>";
        continue;
      }
      if (it.value().is_object()) {
        dropSecretKeys(it.value(), location);
      } else if (it.value().is_string()) {
        redactNamed(it.value().get_ref<std::string&>(), key, location);
      } else {
        walkJsonStrings(it.value(), location);
      }
      continue;
    }
    // An MCP server's variables as the settings hold them: each literal
    // goes as it goes from the server list.
    if (key == "env" && it.value().is_object() &&
        location.find(".mcpServers.") != std::string::npos) {
      walkJsonCredentials(it.value(), location, true);
      continue;
    }
    for (std::string_view word : {"token", "key", "secret", "password", "auth"}) {
      if (lower.find(word) != std::string::npos) {
        if (decide(location, "settings-secret-key", key, kRedact)) {
          it.value() = "<REDACTED>";
          replaced = true;
        }
        break;
      }
    }
    if (replaced) continue;
    if (it.value().is_object()) {
      dropSecretKeys(it.value(), location);
    } else if (it.value().is_string()) {
      redactNamed(it.value().get_ref<std::string&>(), key, location);
    } else {
      walkJsonStrings(it.value(), location);
    }
  }
}

void Scrubber::redactArgument(std::string& arg, secrets::NameKind& flag,
                              const std::string& location) {
  const bool valueOfFlag =
      flag != secrets::NameKind::kNone && secrets::isSecretValue(arg, flag, true, true);
  flag = secrets::flagKind(arg);
  if (valueOfFlag && decide(location, "named-flag", secrets::kPlaceholder, kRedact)) {
    arg = secrets::kPlaceholder;
    return;
  }
  redactCredentials(arg, location);
}

void Scrubber::redactNamed(std::string& value, const std::string& name,
                           const std::string& location) {
  const std::string head = name + ": ";
  std::string line = head + value;
  const std::vector<secrets::Finding> found = secrets::Scanner::shared().find(line);
  const auto inName = [&](const secrets::Finding& f) { return f.Start < head.size(); };
  if (!found.empty() && std::none_of(found.begin(), found.end(), inName)) {
    redactShared(line, location, false);
    if (line.starts_with(head)) value = line.substr(head.size());
  }
  redactCredentials(value, location);
}

void Scrubber::walkJsonStrings(schema::JsonValue& value, const std::string& location) {
  if (value.is_string()) {
    redactCredentials(value.get_ref<std::string&>(), location);
  } else if (value.is_array()) {
    secrets::NameKind flag = secrets::NameKind::kNone;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const std::string at = fmt::format("{}[{}]", location, i);
      if (value[i].is_string()) {
        redactArgument(value[i].get_ref<std::string&>(), flag, at);
      } else {
        flag = secrets::NameKind::kNone;
        walkJsonStrings(value[i], at);
      }
    }
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string at = location + "." + it.key();
      if (it.value().is_string()) {
        redactNamed(it.value().get_ref<std::string&>(), it.key(), at);
      } else {
        walkJsonStrings(it.value(), at);
      }
    }
  }
}

void Scrubber::walkJsonCredentials(schema::JsonValue& value, const std::string& location,
                                   bool inEnv) {
  if (value.is_string()) {
    redactCredentials(value.get_ref<std::string&>(), location);
    return;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      walkJsonCredentials(value[i], fmt::format("{}[{}]", location, i), false);
    }
    return;
  }
  if (!value.is_object()) return;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const std::string at = location + "." + key;
    if (it.value().is_string()) {
      const std::string& text = it.value().get_ref<const std::string&>();
      const secrets::NameKind kind = secrets::nameKind(key);
      const bool literalEnv = inEnv && !text.empty() && !isSecretRef(text) &&
                              !secrets::isRedactionPlaceholder(text) && !options_.CredentialsOnly;
      const bool named =
          kind != secrets::NameKind::kNone && secrets::isSecretValue(text, kind, true);
      if ((literalEnv && decide(at, "mcp-env-literal", "env value literal", kRedact)) ||
          (!literalEnv && named && decide(at, "settings-secret-key", key, kRedact))) {
        it.value() = "<REDACTED>";
        continue;
      }
    }
    walkJsonCredentials(it.value(), at, key == "env" && it.value().is_object());
  }
}

void Scrubber::walkSessions(std::vector<schema::SessionArtifact>& sessions) {
  // A transcript is the record of what was said: only its credentials go.
  ScrubOptions credentials = options_;
  credentials.CredentialsOnly = true;
  LineScrubber lines(credentials);
  std::string out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    std::string& content = sessions[i].Content;
    if (content.empty()) continue;
    const std::string location =
        fmt::format("analytics.sessions[{}] {}", i, sessions[i].RelativePath);
    if (content.find('\0') != std::string::npos || !base::isValidUtf8(content)) {
      redactCredentials(content, location, /*asciiOnly=*/true);
      continue;
    }
    const std::int64_t before = lines.Redactions();
    out.clear();
    out.reserve(content.size());
    std::size_t from = 0;
    while (from < content.size()) {
      const std::size_t feed = content.find('\n', from);
      const std::size_t end = feed == std::string::npos ? content.size() : feed;
      lines.Scrub(std::string_view(content).substr(from, end - from), out);
      if (feed == std::string::npos) break;
      out += '\n';
      from = feed + 1;
    }
    const std::int64_t made = lines.Redactions() - before;
    if (made > 0 &&
        decide(location, "session-lines", fmt::format("{} redactions", made), kRedact)) {
      content.swap(out);
    }
  }
}

void Scrubber::walkServers(std::vector<schema::MCPServer>& servers) {
  for (std::size_t i = 0; i < servers.size(); ++i) {
    schema::MCPServer& s = servers[i];
    redactCredentials(s.URL, fmt::format("mcp_servers[{}].url", i));
    secrets::NameKind flag = secrets::NameKind::kNone;
    for (std::size_t j = 0; j < s.Args.size(); ++j) {
      redactArgument(s.Args[j], flag, fmt::format("mcp_servers[{}].args[{}]", i, j));
    }
  }
}

Report Scrubber::run(schema::Bundle& b) {
  redact(b.Identity.Mission, "identity.mission");
  redact(b.Identity.Voice, "identity.voice");

  walkList(b.Identity.Principles, [&](std::string& p, std::size_t i) {
    const std::string loc = fmt::format("identity.principles[{}]", i);
    if (identitySignalInName(p) && decide(loc, "principle-identity-signal",
                                          "principle references another machine/account", kDrop)) {
      return true;
    }
    redact(p, loc);
    return false;
  });

  if (!b.User.Voice.empty() && identitySignalInName(b.User.Voice) &&
      decide("user.voice", "user-voice-identity-signal",
             "voice references machine/account/other-agent identity", kDrop)) {
    b.User.Voice.clear();
  }
  redact(b.User.Voice, "user.voice");

  for (std::size_t i = 0; i < b.User.Preferences.size(); ++i) {
    redact(b.User.Preferences[i], fmt::format("user.preferences[{}]", i));
  }

  walkList(b.Instructions, [&](schema::Instruction& in, std::size_t i) {
    const std::size_t hits = countHits(in.Body);
    if (hits >= 8 && decide(fmt::format("instructions[{}]", i), "density",
                            fmt::format("{} redaction hits", hits), kDrop)) {
      return true;
    }
    redact(in.Body, fmt::format("instructions[{}].body", i));
    return false;
  });

  walkList(b.Memories, [&](schema::Memory& m, std::size_t i) {
    const std::string loc = fmt::format("memories[{}] {}", i, m.Name);
    if ((m.Type == "project" || m.Type == "reference") &&
        decide(loc, "memory-type-scope", m.Type, kDrop)) {
      return true;
    }
    if (countHits(m.Name + " " + m.Description, 1) >= 1 &&
        decide(loc, "memory-name-org", "name/description contains scrubbed terms", kDrop)) {
      return true;
    }
    if ((identitySignalInName(m.Name) || identitySignalInBody(m.Body)) &&
        decide(loc, "memory-identity-signal",
               "name or body suggests machine/account/other-agent identity", kDrop)) {
      return true;
    }
    redact(m.Body, fmt::format("memories[{}].body", i));
    redact(m.Description, fmt::format("memories[{}].description", i));
    return false;
  });

  for (std::size_t i = 0; i < b.Skills.size(); ++i) {
    schema::Skill& s = b.Skills[i];
    redact(s.Body, fmt::format("skills[{}].body", i));
    // The front matter as read holds the description too: it goes as the
    // field goes; its other values lose their credentials only.
    schema::referDescription(s);
    redact(s.Description, fmt::format("skills[{}].description", i));
    for (auto& [key, value] : s.Frontmatter) {
      if (value.IsDescription) continue;
      const std::string location = fmt::format("skills[{}].frontmatter.{}", i, key);
      if (value.isCollection()) {
        walkJsonStrings(value.Yaml, location);
      } else {
        redactCredentials(value.Text, location);
      }
    }
    for (std::size_t j = 0; j < s.Files.size(); ++j) {
      redactFile(s.Files[j].Content, fmt::format("skills[{}].files[{}]", i, j));
    }
  }

  walkList(b.Agents, [&](schema::Agent& a, std::size_t i) {
    if (countHits(a.Name + " " + a.Description, 1) >= 1 &&
        decide(fmt::format("agents[{}] {}", i, a.Name), "agent-name-org",
               "name/description contains scrubbed terms", kDrop)) {
      return true;
    }
    redact(a.Description, fmt::format("agents[{}].description", i));
    redact(a.SystemPrompt, fmt::format("agents[{}].system_prompt", i));
    return false;
  });

  walkList(b.AgentMemories, [&](schema::AgentMemory& am, std::size_t i) {
    const bool fires = countHits(am.Agent + " " + am.Path, 1) >= 1 || countHits(am.Content, 8) >= 8;
    if (fires &&
        decide(fmt::format("agent_memories[{}] {}", i, am.Path), "agent-memory-org-reference",
               "path or content references scrubbed terms", kDrop)) {
      return true;
    }
    redactFile(am.Content, fmt::format("agent_memories[{}].content", i));
    return false;
  });

  walkList(b.Plugins, [&](schema::Plugin& p, std::size_t i) {
    if (countHits(p.Name + " " + p.Description, 1) >= 1 &&
        decide(fmt::format("plugins[{}] {}", i, p.Name), "plugin-name-org",
               "name/description contains scrubbed terms", kDrop)) {
      return true;
    }
    redact(p.Description, fmt::format("plugins[{}].description", i));
    if (p.Manifest.is_object()) {
      walkJsonCredentials(p.Manifest, fmt::format("plugins[{}].manifest", i), false);
    }
    for (std::size_t j = 0; j < p.Files.size(); ++j) {
      redactFile(p.Files[j].Content, fmt::format("plugins[{}].files[{}]", i, j));
    }
    return false;
  });

  walkList(b.Hooks, [&](schema::Hook& h, std::size_t i) {
    if (countHits(h.Body, 3) >= 3 &&
        decide(fmt::format("hooks[{}] {}", i, h.Name), "hook-org-reference",
               "hook references scrubbed terms", kDrop)) {
      return true;
    }
    redact(h.Body, fmt::format("hooks[{}].body", i));
    return false;
  });

  if (!b.Commands.empty()) {
    std::vector<schema::Command>& commands = b.Commands.items();
    for (std::size_t i = 0; i < commands.size(); ++i) {
      redactCredentials(commands[i].Body, fmt::format("commands[{}].body", i));
    }
  }

  if (!b.MCPServers.empty()) {
    walkEnv(b.MCPServers.items());
    walkServers(b.MCPServers.items());
  }

  if (b.Settings.Raw.is_object()) dropSecretKeys(b.Settings.Raw, "settings.raw");
  walkSessions(b.Analytics.Sessions);
  if (!b.Settings.Permissions.is_null()) {
    walkJsonStrings(b.Settings.Permissions, "settings.permissions");
  }

  assert(report_.Findings == report_.Redactions + report_.Dropped);
  assert(report_.Items.size() == static_cast<std::size_t>(report_.Findings));
  return std::move(report_);
}

}  // namespace

Report Run(schema::Bundle& bundle, ScrubOptions options) {
  return Scrubber(std::move(options)).run(bundle);
}

// Whether the gate may read a JSON string body with its escapes as it
// stands when they are only the escapes of a quote, a backslash and the
// control characters: none of those escapes stands for a letter, so every
// word the decoded text holds stands in the body too, unless a word holds a
// quote or a backslash itself ("\"auth\""). Such a word is passed when a
// word of its letters alone is in the gate anyway ("auth").
bool gateReadsEscapedBodies() {
  static const bool safe = [] {
    std::vector<std::string> words = secrets::Scanner::shared().keywords();
    for (const BuiltinRule& b : kBuiltinRules) {
      for (std::string_view t = b.triggers; !t.empty();) {
        const std::size_t bar = t.find('|');
        words.emplace_back(t.substr(0, bar));
        t = bar == std::string_view::npos ? std::string_view() : t.substr(bar + 1);
      }
    }
    for (const std::string& w : words) {
      if (w.find_first_of("\"\\") == std::string::npos) continue;
      const bool covered = std::any_of(words.begin(), words.end(), [&](const std::string& o) {
        return !o.empty() && o.find_first_of("\"\\") == std::string::npos &&
               w.find(o) != std::string::npos;
      });
      if (!covered) return false;
    }
    return true;
  }();
  return safe;
}

struct LineScrubber::Impl {
  RuleSet set;
  std::int64_t redactions = 0;
  bool credentialsOnly = false;
  // What the short strings met so far became, by their bodies: a session
  // repeats its working directory, branch, version and paths on every
  // line. Emptied when full.
  struct Seen {
    std::string body;  // the body to write
    std::int64_t redactions = 0;
  };
  // Looked up by a view of the body, without a copy of it.
  struct BodyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view body) const {
      return std::hash<std::string_view>{}(body);
    }
  };
  std::unordered_map<std::string, Seen, BodyHash, std::equal_to<>> seen;
  static constexpr std::size_t kSeenBytes = 256;
  static constexpr std::size_t kSeenEntries = 4096;

  bool runs(const Rule& rule) const {
    return !credentialsOnly || rule.shown == Shown::kReplacement;
  }

  // Runs every rule over `text`, each over the previous one's output, the
  // shared credential rules last; true when anything was replaced. `words`
  // is what `RuleSet::wordsIn` told of `text`.
  bool redact(std::string& text, const RuleSet::Words& words) {
    if (!words.rules && !words.keywords) return false;
    const std::int64_t before = redactions;
    // The organisation and blocklist terms (after the built-in rules) always
    // run: a placeholder put in before them can give a term the word
    // boundary it lacked ("Acme" glued to a key).
    // Most texts that hold a word of the credential matcher (a "token", a
    // "key") hold none of the rules'.
    if (words.rules) {
      const std::vector<bool> matching = set.rulesIn(text);
      for (std::size_t i = 0; i < set.rules.size(); ++i) {
        const Rule& rule = set.rules[i];
        if (!runs(rule) || (i < std::size(kBuiltinRules) && !matching[i])) continue;
        replaceMatches(rule, text, [&](std::size_t start, std::size_t end) {
          if (set.keeps(rule, std::string_view(text.data() + start, end - start))) return false;
          ++redactions;
          return true;
        });
      }
    }
    // A text the rules changed may hold other keywords now (a placeholder
    // names a "KEY"): the matcher then looks for them itself.
    const bool changed = redactions != before;
    if (words.known && !changed && !words.keywords) return false;
    std::vector<secrets::SecretHit> hits;
    const secrets::Scanner& scanner = secrets::Scanner::shared();
    std::string out = words.known && !changed ? scanner.redactKnown(text, words.places, hits)
                                              : scanner.redact(text, hits);
    if (!hits.empty()) {
      for (const secrets::SecretHit& h : hits) redactions += h.matches;
      text = std::move(out);
    }
    return redactions != before;
  }

  // The same for a text whose words are yet to be read.
  bool redact(std::string& text) {
    set.wordsIn(text, textWords);
    return redact(text, textWords);
  }

  // Appends the JSON string body `body` scrubbed to `out`. For a `plain`
  // body (one without escapes) `textWords` tells its words.
  void scrubBody(std::string_view body, bool plain, std::string& out) {
    const bool small = body.size() <= kSeenBytes;
    if (small) {
      const auto it = seen.find(body);
      if (it != seen.end()) {
        out += it->second.body;
        redactions += it->second.redactions;
        return;
      }
    }
    const std::int64_t before = redactions;
    std::string text = plain ? std::string(body) : decodeJsonStringBody(body);
    const std::size_t from = out.size();
    if (plain ? redact(text, textWords) : redact(text)) {
      appendJsonStringBody(out, text);
    } else {
      out += body;
    }
    if (small) {
      if (seen.size() >= kSeenEntries) seen.clear();
      seen.emplace(std::string(body),
                   Seen{std::string(std::string_view(out).substr(from)), redactions - before});
    }
  }

  RuleSet::Words textWords;  // reused from string to string
  // Reused from line to line.
  std::vector<RuleSet::LineWord> lineWords;
  std::vector<JsonStringSpan> spans;
};

LineScrubber::LineScrubber(const ScrubOptions& options)
    : impl_(std::make_unique<Impl>(Impl{buildRuleSet(options), 0, options.CredentialsOnly})) {}

LineScrubber::LineScrubber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LineScrubber::~LineScrubber() = default;

std::unique_ptr<LineScrubber> LineScrubber::Clone() const {
  // The rule set is what the options built: its patterns and indexes are
  // shared and only read, its names and keep terms copied.
  return std::unique_ptr<LineScrubber>(
      new LineScrubber(std::make_unique<Impl>(Impl{impl_->set, 0, impl_->credentialsOnly})));
}

std::int64_t LineScrubber::Redactions() const {
  return impl_->redactions;
}

void LineScrubber::Scrub(std::string_view line, std::string& out) {
  Impl& im = *impl_;
  const RuleSet& set = im.set;
  // Most lines hold nothing to redact: one with no escape is its strings'
  // text as they read it, and one in which no rule's word stands needs no
  // closer look.
  const bool escapes = line.find('\\') != std::string_view::npos;
  std::vector<RuleSet::LineWord>& found = im.lineWords;
  found.clear();
  const bool lineWordsKnown = set.words && line.size() <= std::numeric_limits<std::uint32_t>::max();
  if (lineWordsKnown) set.wordsInLine(line, found);
  if (!escapes && (lineWordsKnown ? found.empty() : !set.mayMatch(line))) {
    out += line;
    return;
  }
  if (!jsonLineStrings(line, im.spans)) {
    std::string text(line);
    im.redact(text);
    out += text;
    return;
  }
  // The rules see each string's text, never its escapes, so no replacement
  // can cut an escape or reach past a quote; a changed string is escaped
  // anew, the others keep their bytes. Most strings of a line that needs a
  // look (its working directory under a home) hold nothing any rule could
  // match: one without escapes is its own text, and its words tell.
  std::size_t copied = 0;  // the line is in `out` up to here
  std::size_t next = 0;    // the first of `found` not yet passed
  for (const JsonStringSpan& span : im.spans) {
    const std::string_view body = line.substr(span.begin, span.end - span.begin);
    while (next < found.size() && found[next].at < span.begin) ++next;
    const std::size_t first = next;
    while (next < found.size() && found[next].at < span.end) ++next;
    const std::span<const RuleSet::LineWord> inBody(found.data() + first, next - first);
    // A string without escapes is its own text: the words that stand in
    // it tell the rules what they need to know too.
    const bool plain = !span.escaped;
    if (plain) {
      if (lineWordsKnown) {
        set.wordsOf(body, span.begin, inBody, im.textWords);
      } else {
        set.wordsIn(body, im.textWords);
      }
      if (!im.textWords.rules && !im.textWords.keywords) continue;
    } else if (gateReadsEscapedBodies() && !span.uncommon) {
      const bool mayMatch =
          lineWordsKnown
              ? std::any_of(inBody.begin(), inBody.end(),
                            [&](const RuleSet::LineWord& w) { return w.end <= span.end; })
              : set.mayMatch(body);
      if (!mayMatch) continue;
    }
    out.append(line, copied, span.begin - copied);
    im.scrubBody(body, plain, out);
    copied = span.end;
  }
  out.append(line, copied);
}

void EncodeReport(base::JsonWriter& w, const Report& report) {
  w.beginObject();
  w.integerMember("Findings", report.Findings);
  w.integerMember("Redactions", report.Redactions);
  w.integerMember("Dropped", report.Dropped);
  w.key("Items");
  if (report.Items.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const Finding& f : report.Items) {
      w.beginObject();
      w.stringMember("Location", f.Location);
      w.stringMember("Rule", f.Rule);
      w.stringMember("Match", f.Match);
      w.stringMember("Action", f.Action);
      w.endObject();
    }
    w.endArray();
  }
  if (!report.Unread.empty()) {
    w.key("Unread");
    w.beginArray();
    for (const std::string& location : report.Unread) w.string(location);
    w.endArray();
  }
  w.endObject();
}

bool isCredentialRule(std::string_view rule) {
  static constexpr std::string_view kCredentialRules[] = {
      "aws-key",      "stripe-key",      "anthropic-key",       "openai-key",
      "github-token", "mcp-env-literal", "settings-secret-key",
  };
  return std::find(std::begin(kCredentialRules), std::end(kCredentialRules), rule) !=
             std::end(kCredentialRules) ||
         secrets::isRule(rule);
}

}  // namespace ostrivel::scrub
