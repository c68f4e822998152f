#pragma once

// The file names of items that share a directory, kept apart where their
// names are not: two skills "Deploy" and "deploy" are two items in a harness
// that tells letter case apart, and must not land in one file.

#include <functional>
#include <string>
#include <unordered_set>

#include "base/slug.hpp"
#include "schema/bundle.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

// The names to form the file names of one set of items from, where the items
// share a directory (a target's skills, its agents, its memories), asked for
// item by item in bundle order: an item's own `Name`, unless an earlier item
// of the set has a name of the same `safeSlug` (names alike but for letter
// case or punctuation, "Deploy" beside "deploy", two items in a harness that
// tells them apart) in the same group (`group`: the memory type, where the
// type is part of the file name); a later one gets `base::slugWithHash` of
// its name's slug and its name, or, should that be taken too (the same name
// twice), of its name and its place in the set. Such a name is a slug, which
// slugs to itself, so every rule that forms a file name from a slug forms it
// alike. A writer and its location resolver each ask for the whole set in
// the same order, so both name the same files.
template <class T>
class DistinctNames {
 public:
  using Group = std::function<std::string(const T&)>;

  explicit DistinctNames(Group group = {}) : group_(std::move(group)) {}

  // The name the next item of the set, `item`, is filed under.
  [[nodiscard]] std::string next(const T& item) {
    const std::string prefix = group_ ? group_(item) + "\n" : std::string();
    const std::string slug = base::safeSlug(item.Name);
    const std::size_t place = place_++;
    if (taken_.insert(prefix + slug).second) return item.Name;
    std::string distinct = base::slugWithHash(slug, item.Name);
    for (std::size_t n = place; taken_.contains(prefix + distinct); ++n) {
      distinct = base::slugWithHash(slug, item.Name + "\n" + std::to_string(n));
    }
    taken_.insert(prefix + distinct);
    return distinct;
  }

 private:
  Group group_;
  std::unordered_set<std::string> taken_;
  std::size_t place_ = 0;
};

// The names of memories filed by type part and name ("<type>_<slug>.md"):
// a memory's name is kept apart from those of earlier memories of its type.
[[nodiscard]] inline DistinctNames<schema::Memory> typedMemoryNames() {
  return DistinctNames<schema::Memory>(
      [](const schema::Memory& m) { return memoryTypePart(m.Type); });
}

}  // namespace ostrivel::writer
