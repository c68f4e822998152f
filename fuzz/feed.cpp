// The feed parser (RSS and Atom over pugixml) and its date reader.

#include <cstdint>
#include <string_view>

#include "bootstrap/rss.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

// Parses the input as a feed and, if that succeeds, puts the date strings of its items and entries
// through the date reader.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto feed = bootstrap::parseFeed(text);
  if (feed) {
    for (const auto& item : feed->ChannelItems) (void)bootstrap::parseFeedTime(item.PubDate);
    for (const auto& entry : feed->Entries) {
      (void)bootstrap::parseFeedTime(entry.Updated);
      (void)bootstrap::parseFeedTime(entry.Published);
    }
  }
  // Short inputs also reach the date reader directly, without having to form a feed first.
  if (size < 64) (void)bootstrap::parseFeedTime(text);
  return 0;
}
