#pragma once

// The feed source: one RSS 2.0 or Atom feed read whole (up to 10 MiB) and
// turned into cadence, title-word and voice memories.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http.hpp"
#include "base/time.hpp"
#include "bootstrap/client.hpp"

namespace ostrivel::bootstrap {

inline constexpr std::size_t kFeedReadLimit = 10'485'760;

struct RSSStats {
  std::string FeedTitle;
  std::int64_t ItemsFetched = 0;
  bool Truncated = false;           // the body reached kFeedReadLimit
  std::vector<std::string> Errors;  // never filled: every failure is fatal
};

struct RSSClient {
  base::HttpClient HTTP;
  std::string UserAgent;

  // Every failure is fatal and comes without a bundle: "feed URL required"
  // (no statistics), the request error, "fetch feed: ...", "feed returned
  // <status>", "read feed: ...", "parse feed xml: ...".
  [[nodiscard]] SourceResult<RSSStats> FromRSS(std::string_view feedURL) const;
};

[[nodiscard]] RSSClient NewRSSClient();

// One post of a feed: the character data directly inside each named child.
struct FeedItem {
  std::string Title, Description, PubDate, Link, Summary, Content, Updated, Published;
};

struct FeedDocument {
  std::string ChannelTitle;
  std::vector<FeedItem> ChannelItems;
  std::string RootTitle;
  std::vector<FeedItem> Entries;
};

// Decodes a feed. Besides well-formedness: an entity other than the five XML
// ones and character references is an error (a DOCTYPE's entities are never
// expanded), a declared encoding other than UTF-8 is refused, and so is
// invalid UTF-8. Elements match by local name, so namespaced Atom matches.
[[nodiscard]] Result<FeedDocument> parseFeed(std::string_view xml);

// RFC 1123 (numeric zone, zone abbreviation, one- or two-digit day) or RFC
// 3339; nullopt when no form reads the whole text.
[[nodiscard]] std::optional<base::Time> parseFeedTime(std::string_view text);

}  // namespace ostrivel::bootstrap
