/*
 * Downloads one feed and derives up to three memories from its first 25 posts: publishing rhythm,
 * recurring title words, and titles with opening lines. FromRSS sends the request and hands the
 * body to parseFeed, which checks encoding and entities before the XML library sees the text and
 * then collects both channel items and root entries. The three memory builders read the same
 * shortened list and return an empty string when they have nothing to say, which FromRSS takes as
 * a sign to leave that memory out.
 */
#include "bootstrap/rss.hpp"

#include <fmt/format.h>
#include <re2/re2.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <map>
#include <pugixml.hpp>
#include <unordered_set>

#include "base/strings.hpp"

namespace ostrivel::bootstrap {

namespace {

// Entries are lower case because contentWords lowers a title before the lookup. Words under three
// letters need no entry, since wordPattern never yields them.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> kStop = {
      "the",  "and",  "for",   "that",  "this",  "with",  "from",  "your",  "you",  "are",
      "was",  "will", "have",  "has",   "but",   "not",   "can",   "all",   "new",  "how",
      "what", "why",  "when",  "who",   "where", "which", "just",  "about", "our",  "out",
      "into", "its",  "they",  "them",  "their", "there", "these", "those", "than", "then",
      "some", "more", "most",  "other", "any",   "one",   "two",   "get",   "got",  "way",
      "now",  "been", "being", "were",  "also",  "only",  "over",  "under", "like", "well",
      "very", "much", "many",  "make",  "made",  "makes", "such",  "use",   "used", "using"};
  return kStop;
}

// One letter, then two or more letters, digits, apostrophes or hyphens: "don't" and "x86-64" are
// single words, "go" is none. The parentheses matter, as FindAndConsume fills the caller's string
// from that group.
const RE2& wordPattern() {
  static const RE2 kWord("([A-Za-z][A-Za-z0-9'-]{2,})");
  return kWord;
}

// Built at process start with the other fixed tables.
[[maybe_unused]] const bool kTablesReady = !stopWords().empty() && wordPattern().ok();

std::string_view localName(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::size_t lineAt(std::string_view text, std::size_t offset) {
  return 1 + static_cast<std::size_t>(std::count(
                 text.begin(),
                 text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size())), '\n'));
}

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// The checks the XML library leaves to us: every "&" outside comments, CDATA,
// processing instructions and the DOCTYPE must start one of the five
// predefined entities or a character reference. Entities a DOCTYPE declares
// are thus refused where used, never expanded.
Status checkEntities(std::string_view xml) {
  std::size_t i = 0;
  // An unterminated section moves the scan to the end without an error here; judging it is left to
  // the parser.
  const auto skipTo = [&](std::string_view end) {
    const auto at = xml.find(end, i);
    i = at == std::string_view::npos ? xml.size() : at + end.size();
  };
  while (i < xml.size()) {
    const char c = xml[i];
    if (c == '<') {
      const std::string_view rest = xml.substr(i);
      if (rest.starts_with("<!--")) {
        i += 4;
        skipTo("-->");
      } else if (rest.starts_with("<![CDATA[")) {
        i += 9;
        skipTo("]]>");
      } else if (rest.starts_with("<?")) {
        i += 2;
        skipTo("?>");
      } else if (rest.starts_with("<!")) {
        // A DOCTYPE or other declaration, with an internal subset in brackets.
        int depth = 0;
        char quote = 0;
        // A ">" ends the declaration only outside quotes and brackets. In <!DOCTYPE r [<!ENTITY a
        // "x>y">]> the first is quoted, the second falls at depth 1, and the third, at depth 0,
        // closes it.
        for (++i; i < xml.size(); ++i) {
          const char d = xml[i];
          if (quote != 0) {
            if (d == quote) quote = 0;
          } else if (d == '"' || d == '\'') {
            quote = d;
          } else if (d == '[') {
            ++depth;
          } else if (d == ']') {
            --depth;
          } else if (d == '>' && depth <= 0) {
            ++i;
            break;
          }
        }
      } else {
        // Only the "<" of an ordinary tag is passed, so that references inside its attribute
        // values are checked too.
        ++i;
      }
      continue;
    }
    if (c != '&') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    // Stops at the first byte that cannot belong to a name and after at most 63 characters, so a
    // stray "&" in a long run of text costs little and gives a short message.
    while (j < xml.size() && xml[j] != ';' && (isNameChar(xml[j]) || xml[j] == '#') && j - i < 64)
      ++j;
    const std::string_view name = xml.substr(i + 1, j - i - 1);
    bool ok = j < xml.size() && xml[j] == ';';
    if (ok) {
      // Numeric references need at least one digit: "#x41" and "#65" pass, "#x" and "#" do not. A
      // capital "#X41" lands in the decimal branch and fails on the X.
      if (name.starts_with("#x")) {
        ok = name.size() > 2 && std::all_of(name.begin() + 2, name.end(),
                                            [](char h) { return base::hexDigitValue(h) >= 0; });
      } else if (name.starts_with("#")) {
        ok = name.size() > 1 &&
             std::all_of(name.begin() + 1, name.end(), [](char d) { return d >= '0' && d <= '9'; });
      } else {
        ok = name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
      }
    }
    if (!ok) {
      return fail(fmt::format("XML syntax error on line {}: invalid character entity &{}{}",
                              lineAt(xml, i), name, j < xml.size() && xml[j] == ';' ? ";" : ""));
    }
    i = j + 1;
  }
  return {};
}

// The encoding named by an XML declaration at the very start, if any.
std::optional<std::string> declaredEncoding(std::string_view xml) {
  if (!xml.starts_with("<?xml")) return std::nullopt;
  const auto end = xml.find("?>");
  // The search stays inside the declaration, so the word "encoding" later in the feed is not taken
  // for it.
  const std::string_view decl = xml.substr(0, end == std::string_view::npos ? xml.size() : end);
  const auto at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + 8;
  while (i < decl.size() &&
         (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
    ++i;
  if (i >= decl.size() || decl[i] != '=') return std::nullopt;
  ++i;
  while (i < decl.size() &&
         (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' || decl[i] == '\n'))
    ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return std::nullopt;
  const char q = decl[i];
  const auto close = decl.find(q, i + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(decl.substr(i + 1, close - i - 1));
}

// The character data directly inside `node`, CDATA included.
std::string directText(const pugi::xml_node& node) {
  // Text of nested elements is left out: a<b>x</b>c gives "ac".
  std::string out;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

FeedItem decodeItem(const pugi::xml_node& node) {
  FeedItem item;
  // A later element of the same name replaces an earlier one's text.
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = localName(child.name());
    std::string* field = name == "title"         ? &item.Title
                         : name == "description" ? &item.Description
                         : name == "pubDate"     ? &item.PubDate
                         : name == "link"        ? &item.Link
                         : name == "summary"     ? &item.Summary
                         : name == "content"     ? &item.Content
                         : name == "updated"     ? &item.Updated
                         : name == "published"   ? &item.Published
                                                 : nullptr;
    if (field != nullptr) *field = directText(child);
  }
  return item;
}

}  // namespace

Result<FeedDocument> parseFeed(std::string_view xml) {
  // The declared encoding is tested before the bytes, so a Latin-1 feed gets the message that
  // names its encoding and not the one about invalid UTF-8.
  if (auto enc = declaredEncoding(xml); enc && !base::equalFold(*enc, "utf-8")) {
    return fail(fmt::format("xml: encoding {} declared but only UTF-8 is read", base::quote(*enc)));
  }
  if (!base::isValidUtf8(xml)) return fail("XML syntax error: invalid UTF-8");
  TRY(checkEntities(xml));

  pugi::xml_document doc;
  // CDATA must be asked for, or such text would be missing from the tree and from directText.
  // parse_ws_pcdata also keeps text made only of white space, such as the space between two CDATA
  // sections.
  const unsigned options = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                           pugi::parse_ws_pcdata | pugi::parse_wconv_attribute;
  const pugi::xml_parse_result parsed =
      doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  if (!parsed) {
    if (parsed.status == pugi::status_no_document_element) return fail("EOF");
    std::string desc = parsed.description();
    if (!desc.empty())
      desc[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(desc[0])));
    return fail(fmt::format("XML syntax error on line {}: {}",
                            lineAt(xml, static_cast<std::size_t>(parsed.offset)), desc));
  }
  const pugi::xml_node root = doc.document_element();
  if (!root) return fail("EOF");

  // Both layouts are collected side by side: title and items under a channel, title and entries
  // under the root. FromRSS chooses between them later. With several channels the items add up and
  // the last title stands.
  FeedDocument feed;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = localName(child.name());
    if (name == "title") {
      feed.RootTitle = directText(child);
    } else if (name == "entry") {
      feed.Entries.push_back(decodeItem(child));
    } else if (name == "channel") {
      for (const pugi::xml_node& c : child.children()) {
        if (c.type() != pugi::node_element) continue;
        const std::string_view cname = localName(c.name());
        if (cname == "title") {
          feed.ChannelTitle = directText(c);
        } else if (cname == "item") {
          feed.ChannelItems.push_back(decodeItem(c));
        }
      }
    }
  }
  return feed;
}

namespace {

// Reads at most maxDigits digits and leaves the rest: with both limits at 2, "0215" gives 2 and
// stops before "15". On failure pos may already have moved, so callers must give up on that text.
// They ask for four digits at most, which keeps the value within int.
bool readNum(std::string_view s, std::size_t& pos, std::size_t minDigits, std::size_t maxDigits,
             int& out) {
  std::size_t n = 0;
  out = 0;
  while (pos < s.size() && n < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
    out = out * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  return n >= minDigits;
}

// pos must not lie past the end, where substr would throw; readNum and the size checks in
// parseRFC1123 keep to that. On a mismatch pos stays put.
bool expect(std::string_view s, std::size_t& pos, std::string_view lit) {
  if (s.substr(pos, lit.size()) != lit) return false;
  pos += lit.size();
  return true;
}

int monthNumber(std::string_view m) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string lower = base::toLowerAscii(m);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (lower == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool isWeekday(std::string_view d) {
  static constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed",
                                                            "thu", "fri", "sat"};
  const std::string lower = base::toLowerAscii(d);
  return std::find(kDays.begin(), kDays.end(), lower) != kDays.end();
}

// "Mon, 02 Jan 2006 15:04:05 -0700" or "... MST"; `oneDigitDay` allows "2".
std::optional<base::Time> parseRFC1123(std::string_view s, bool numericZone, bool oneDigitDay) {
  std::size_t pos = 0;
  if (s.size() < 4 || !isWeekday(s.substr(0, 3))) return std::nullopt;
  pos = 3;
  if (!expect(s, pos, ", ")) return std::nullopt;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!readNum(s, pos, oneDigitDay ? 1 : 2, 2, day)) return std::nullopt;
  if (!expect(s, pos, " ")) return std::nullopt;
  if (pos + 3 > s.size()) return std::nullopt;
  const int month = monthNumber(s.substr(pos, 3));
  if (month == 0) return std::nullopt;
  pos += 3;
  // Evaluated strictly left to right, each step moving pos on for the next, so the order of the
  // terms is the format itself.
  if (!expect(s, pos, " ") || !readNum(s, pos, 4, 4, year) || !expect(s, pos, " ") ||
      !readNum(s, pos, 2, 2, hour) || !expect(s, pos, ":") || !readNum(s, pos, 2, 2, minute) ||
      !expect(s, pos, ":") || !readNum(s, pos, 2, 2, second) || !expect(s, pos, " ")) {
    return std::nullopt;
  }
  std::string zone;
  int offset = 0;
  bool checkLocal = false;
  if (numericZone) {
    if (pos + 5 != s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    const bool negative = s[pos] == '-';
    std::size_t p = pos + 1;
    int hhmm = 0;
    if (!readNum(s, p, 4, 4, hhmm) || p != s.size()) return std::nullopt;
    // "-0530" reads as 530, splits into 5 hours and 30 minutes, and becomes -19800 seconds.
    offset = ((hhmm / 100) * 3600 + (hhmm % 100) * 60) * (negative ? -1 : 1);
  } else {
    zone = std::string(s.substr(pos));
    if (zone.size() < 3 || zone.size() > 5 ||
        !std::all_of(zone.begin(), zone.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return std::nullopt;
    }
    checkLocal = true;
  }
  // The fields are rewritten as RFC 3339 text so that one parser decides which dates and times are
  // valid. Hours and minutes come from the absolute offset with the sign apart, since -1800 must
  // print as "-00:30" and a zero hour cannot carry a minus.
  const int offAbs = offset < 0 ? -offset : offset;
  const std::string text = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}{:02d}:{:02d}",
                                       year, month, day, hour, minute, second,
                                       offset < 0 ? '-' : '+', offAbs / 3600, (offAbs % 3600) / 60);
  auto t = base::parseRFC3339(text);
  if (!t) return std::nullopt;
  if (checkLocal) {
    // Read as UTC unless the abbreviation is the local zone's own there.
    const time_t at = static_cast<time_t>(t->unixSeconds);
    struct tm local {};
    // tm_zone is the abbreviation in force at that moment, so summer and winter names are told
    // apart. With a local zone of CET, "12:00:00 CET" was first read as 12:00 UTC; taking off 3600
    // gives 11:00 UTC. The result for such names therefore depends on the machine's time zone
    // setting.
    if (localtime_r(&at, &local) != nullptr && local.tm_zone != nullptr && zone == local.tm_zone &&
        local.tm_gmtoff != 0) {
      const auto off = static_cast<std::int32_t>(local.tm_gmtoff);
      t->unixSeconds -= off;
      t->offsetSeconds = off;
    }
  }
  return *t;
}

}  // namespace

// Numeric zones go first, then abbreviations such as GMT, then RFC 3339. A one-digit day is tried
// last and only with a numeric zone, so "Mon, 2 Jan 2006 15:04:05 GMT" has no reading.
std::optional<base::Time> parseFeedTime(std::string_view text) {
  if (auto t = parseRFC1123(text, true, false)) return t;
  if (auto t = parseRFC1123(text, false, false)) return t;
  if (auto t = base::parseRFC3339(text)) return *t;
  if (auto t = parseRFC1123(text, true, true)) return t;
  return std::nullopt;
}

namespace {

// Repeats are kept, as topicsMemory counts them: "How to Use Rust and the Rust Compiler" gives
// rust, rust, compiler. The input view advances through lower, so lower must outlive the loop.
std::vector<std::string> contentWords(std::string_view title) {
  const std::string lower = base::toLowerSimple(title);
  std::vector<std::string> out;
  re2::StringPiece input(lower);
  std::string word;
  while (RE2::FindAndConsume(&input, wordPattern(), &word)) {
    if (!stopWords().contains(word)) out.push_back(word);
  }
  return out;
}

// Takes one date per post, the first non-empty of the three; a text that cannot be read drops the
// post from the cadence without trying its other dates. No cadence means no memory.
std::string cadenceMemory(const std::vector<FeedItem>& items) {
  std::vector<base::Time> dates;
  for (const auto& it : items) {
    const std::string text = firstNonEmpty({it.PubDate, it.Published, it.Updated});
    if (text.empty()) continue;
    if (auto t = parseFeedTime(text)) dates.push_back(*t);
  }
  auto c = publishingCadence(std::move(dates));
  if (!c) return "";
  return fmt::format("- Recent posts: {}\n- Average gap: {} days ({})\n- Most recent: {}", c->dates,
                     c->days, c->label, c->mostRecent);
}

// A word must occur at least twice in total, and two uses in one title are enough. The ordered map
// hands the words to rankCounts in the same sorted order on each run.
std::string topicsMemory(const std::vector<FeedItem>& items) {
  std::map<std::string, std::int64_t> counts;
  for (const auto& it : items) {
    for (auto& w : contentWords(it.Title)) ++counts[std::move(w)];
  }
  std::vector<std::pair<std::string, std::int64_t>> kept;
  for (const auto& [w, n] : counts) {
    if (n > 1) kept.emplace_back(w, n);
  }
  if (kept.empty()) return "";
  return "Recurring title words: " + formatRankedCounts(rankCounts(std::move(kept), 15));
}

std::string extractOpeningLine(std::string_view text) {
  std::string s = stripTagsCollapse(text);
  const auto dot = s.find(". ");
  // "Hi there. More" has its dot at index 8 and is cut to 9 characters, "Hi there.". With no
  // sentence end before index 300 the whole text is returned and the caller shortens it.
  if (dot != std::string::npos && dot > 0 && dot < 300) s.resize(dot + 1);
  return s;
}

std::string voiceMemory(const std::vector<FeedItem>& items) {
  std::string out = "Recent posts (title + opening line):\n\n";
  int lines = 0;
  for (const auto& it : items) {
    if (lines >= 10) break;
    const std::string_view title = base::trimSpace(it.Title);
    if (title.empty()) continue;
    const std::string opening =
        extractOpeningLine(firstNonEmpty({it.Description, it.Summary, it.Content}));
    out += fmt::format("- {}\n  {}\n", firstN(title, 120), firstN(opening, 180));
    ++lines;
  }
  return lines == 0 ? "" : out;
}

}  // namespace

RSSClient NewRSSClient() {
  return RSSClient{newSourceHttp(kFeedReadLimit), userAgent("0.5")};
}

SourceResult<RSSStats> RSSClient::FromRSS(std::string_view feedURL) const {
  SourceResult<RSSStats> result;
  if (feedURL.empty()) {
    result.error = Error("feed URL required");
    return result;
  }
  const std::string url(feedURL);
  RSSStats stats;
  // A password in the address is the user's secret: the bundle keeps the
  // address with it masked.
  schema::Bundle b = newSourceBundle("rss-bootstrap", base::redactUrl(url));
  // Copies the statistics as they stand at the moment of the failure and leaves the bundle unset.
  const auto failWith = [&](Error e) {
    result.stats = stats;
    result.error = std::move(e);
    return result;
  };

  // Parsed only to reject a malformed address early; the request takes the original text, while
  // the message shows the masked form.
  if (auto parts = base::parseUrl(url); !parts) {
    return failWith(Error(
        fmt::format("parse {}: {}", base::quote(base::redactUrl(url)), parts.error().message)));
  }
  base::HttpRequest req;
  req.url = url;
  req.headers = {
      {"User-Agent", UserAgent, false},
      {"Accept", "application/atom+xml, application/rss+xml, application/xml, text/xml", false}};
  req.maxBody = kFeedReadLimit;
  auto resp = HTTP.send(req);
  if (!resp) return failWith(resp.error().wrap("fetch feed"));
  if (resp->status >= 400) return failWith(Error("feed returned " + resp->statusText()));
  if (resp->bodyError) return failWith(resp->bodyError->wrap("read feed"));
  stats.Truncated = resp->body.size() >= kFeedReadLimit;

  auto feed = parseFeed(resp->body);
  if (!feed) return failWith(feed.error().wrap("parse feed xml"));

  // Channel items win when a document has both kinds; its entries are then ignored.
  std::vector<FeedItem> items =
      !feed->ChannelItems.empty() ? std::move(feed->ChannelItems) : std::move(feed->Entries);
  // Counted before the cut: a feed of 40 posts reports 40 fetched, while the memories and the
  // source "rss:25-posts" cover the first 25 in document order.
  stats.ItemsFetched = static_cast<std::int64_t>(items.size());
  stats.FeedTitle = firstNonEmpty({feed->ChannelTitle, feed->RootTitle});
  if (items.size() > 25) items.resize(25);
  const auto used = static_cast<std::int64_t>(items.size());
  const std::string source = fmt::format("rss:{}-posts", used);

  if (!stats.FeedTitle.empty()) {
    b.User = schema::UserProfile{};
    b.User.Name = stats.FeedTitle;
  }
  if (std::string body = cadenceMemory(items); !body.empty()) {
    schema::Memory m = memoryFromTemplate(Template::kRssCadence);
    m.Body = std::move(body);
    m.Source = source;
    b.Memories.push_back(std::move(m));
  }
  if (std::string body = topicsMemory(items); !body.empty()) {
    schema::Memory m = memoryFromTemplate(Template::kRssTopics);
    m.Body = std::move(body);
    m.Source = source;
    // Steps up with the posts used: 20 give 0.75, 8 give 0.6 and 3 give 0.5.
    m.Confidence = used >= 15 ? 0.75 : used >= 5 ? 0.6 : 0.5;
    b.Memories.push_back(std::move(m));
  }
  if (std::string body = voiceMemory(items); !body.empty()) {
    schema::Memory m = memoryFromTemplate(Template::kRssVoice);
    m.Body = std::move(body);
    m.Source = source;
    m.Confidence = used >= 10 ? 0.9 : 0.7;
    b.Memories.push_back(std::move(m));
  }
  // Reached even when no memory was added: a well-formed document without usable posts is a
  // success.
  result.bundle = std::move(b);
  result.stats = std::move(stats);
  return result;
}

}  // namespace ostrivel::bootstrap
