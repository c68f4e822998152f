#pragma once

// The file names of items that share a directory, kept apart where their
// names are not: two skills "Deploy" and "deploy" are two items in a harness
// that tells letter case apart, and must not land in one file.

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/slug.hpp"
#include "schema/bundle.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

// The names to form the file names of one set of items from, where the items
// share a directory (a target's skills, its agents, its memories), asked for
// item by item in bundle order: an item's own `Name`, unless other items of
// the set have names of the same `safeSlug` (names alike but for letter case
// or punctuation, "Deploy" beside "deploy", two items in a harness that tells
// them apart) in the same group (`group`: the memory type, where the type is
// part of the file name). Of such names the smallest in byte order keeps its
// own ("Deploy"), whatever the order of the items, so a home read back in
// its listing's order and written again names each item as before; the others
// get `base::slugWithHash` of their name's slug and their name, or, should that
// be taken too (the same name twice), of their name and their place in the
// set. Such a name is a slug, which slugs to itself, so every rule that forms
// a file name from a slug forms it alike. A writer and its location resolver
// each ask for the whole set in the same order, so both name the same files.
template <class T>
class DistinctNames {
 public:
  using Group = std::function<std::string(const T&)>;

  template <class Items>
  explicit DistinctNames(const Items& items, Group group = {}) : group_(std::move(group)) {
    for (const T& item : items) {
      auto [it, fresh] = smallest_.try_emplace(keyOf(item), item.Name);
      if (!fresh && item.Name < it->second) it->second = item.Name;
    }
  }

  // The name the next item of the set, `item`, is filed under.
  [[nodiscard]] std::string next(const T& item) {
    const std::string key = keyOf(item);
    const std::size_t place = place_++;
    const auto smallest = smallest_.find(key);
    const bool own = smallest == smallest_.end() || smallest->second == item.Name;
    if (own && taken_.insert(key).second) return item.Name;
    const std::string slug = base::safeSlug(item.Name);
    const std::string prefix = key.substr(0, key.size() - slug.size());
    std::string distinct = base::slugWithHash(slug, item.Name);
    for (std::size_t n = place; taken_.contains(prefix + distinct); ++n) {
      distinct = base::slugWithHash(slug, item.Name + "\n" + std::to_string(n));
    }
    taken_.insert(prefix + distinct);
    return distinct;
  }

 private:
  // The group and the slug of the item's name.
  [[nodiscard]] std::string keyOf(const T& item) const {
    std::string key = group_ ? group_(item) + "\n" : std::string();
    key += base::safeSlug(item.Name);
    return key;
  }

  Group group_;
  // The smallest name of each key.
  std::unordered_map<std::string, std::string> smallest_;
  std::unordered_set<std::string> taken_;
  std::size_t place_ = 0;
};

// The names of memories filed by type part and name ("<type>_<slug>.md"):
// a memory's name is kept apart from those of earlier memories of its type.
template <class Items>
[[nodiscard]] DistinctNames<schema::Memory> typedMemoryNames(const Items& memories) {
  return DistinctNames<schema::Memory>(
      memories, [](const schema::Memory& m) { return memoryTypePart(m.Type); });
}

}  // namespace ostrivel::writer
