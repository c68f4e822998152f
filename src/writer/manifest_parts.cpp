#include "writer/manifest_parts.hpp"

#include <cstdint>
#include <memory>
#include <utility>

namespace ostrivel::writer {

ItemLocations::Kind& ItemLocations::kind(std::string_view name) {
  for (Kind& k : kinds_) {
    if (k.name == name) return k;
  }
  Kind& added = kinds_.emplace_back();
  added.name = std::string(name);
  return added;
}

void ItemLocations::add(std::string_view kindName, const std::string& id, std::string path) {
  kind(kindName).byID.try_emplace(id, std::move(path));
}

void ItemLocations::addKind(std::string_view kindName, std::string path) {
  Kind& k = kind(kindName);
  k.whole = true;
  k.path = std::move(path);
}

manifest::LocationResolver ItemLocations::resolver() && {
  auto kinds = std::make_shared<const std::vector<Kind>>(std::move(kinds_));
  return [kinds](std::string_view kindName, std::string_view id) -> std::string {
    for (const Kind& k : *kinds) {
      if (k.name != kindName) continue;
      if (k.whole) return k.path;
      const auto it = k.byID.find(std::string(id));
      return it == k.byID.end() ? std::string() : it->second;
    }
    return {};
  };
}

void degradeDropped(manifest::Manifest& m, std::string_view kind, std::string_view reason,
                    std::size_t count) {
  if (count == 0) return;
  m.Degrade(manifest::Degradation{
      .Kind = std::string(kind),
      .Source = {},
      .Reason = std::string(reason),
      .SourceCount = static_cast<std::int64_t>(count),
      .TargetCount = 0,
  });
}

}  // namespace ostrivel::writer
