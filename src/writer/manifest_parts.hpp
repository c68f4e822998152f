#pragma once

// The parts of the import manifest that every writer fills in alike: where
// each item went (the location resolver) and what the write dropped.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "manifest/manifest.hpp"
#include "writer/item_names.hpp"

namespace ostrivel::writer {

// The files a write puts its items in, gathered as the writer forms their
// paths, then answered by kind and item ID as `manifest::LocationResolver`.
class ItemLocations {
 public:
  // Item `id` of `kind` is in root-relative `path`. The first item of an ID
  // keeps its path, as the manifest expects; a later one is passed over.
  void add(std::string_view kind, const std::string& id, std::string path);

  // Every item of `kind` is in the one file `path` (each MCP server in the
  // configuration file), whatever its ID.
  void addKind(std::string_view kind, std::string path);

  // The resolver: the path filed for the kind and ID, "" for a kind or an ID
  // nothing was filed under. It holds what was gathered and refers to nothing
  // else.
  [[nodiscard]] manifest::LocationResolver resolver() &&;

 private:
  struct Kind {
    std::string name;
    bool whole = false;  // every item is in `path`
    std::string path;    // with `whole`
    std::unordered_map<std::string, std::string> byID;
  };

  Kind& kind(std::string_view name);

  // A writer files a handful of kinds: a list searched in order is enough.
  std::vector<Kind> kinds_;
};

// Files each item of `items` (a target's skills, agents or memories) of
// `kind` at `path(item, name)`, `name` being the one `names` gives it in
// bundle order (`DistinctNames`), as the writer asks for it.
template <class Items, class T, class Path>
void addNamed(ItemLocations& at, std::string_view kind, const Items& items, DistinctNames<T> names,
              Path&& path) {
  for (const T& item : items) at.add(kind, item.ID, path(item, names.next(item)));
}

// Records in `m` the degradation `kind` ("hooks_dropped", ...) for `reason`:
// `count` items of the bundle, none of them written. Nothing when `count` is 0.
void degradeDropped(manifest::Manifest& m, std::string_view kind, std::string_view reason,
                    std::size_t count);

// The bundle's items a target has no place for, beyond those its writer names
// with reasons of its own (hooks, skills, agents and MCP servers of the
// tools without them).
enum class LeftBehind {
  kInstructions,         // every instruction, "global" ones too
  kProjectInstructions,  // the instructions of any scope but "global"
  kCommands,
  kAgentMemories,
  kPlugins,
  kMCPServers,
  kSettings,          // every settings member
  kSettingsButModel,  // the settings members but the default model
  kSessions,          // the session files carried as analytics
  kTargetLocalMCP,    // left to the target's own configuration (SkipPlatformConfig)
  kTargetLocalSettings,
};

// Records in `m` one degradation ("commands_dropped", ...) for each of
// `what` the bundle holds items of, saying that `tool` has no place for
// them; nothing for a kind without items.
void degradeLeftBehind(manifest::Manifest& m, const schema::Bundle& b, std::string_view tool,
                       std::initializer_list<LeftBehind> what);

// The members of the bundle's settings: those of the raw settings object,
// else one for each of the default model and the permissions that is set.
[[nodiscard]] std::size_t settingsCount(const schema::Settings& s);

// What of `b` the degradations of a write say it did not carry, kind by
// kind in their order: "39 project instructions (rules/…), 2 hooks
// (session_start.sh, …)", each with the common folder of the items' sources
// or the first of them where the bundle names them; "" when the write
// carried everything. Degradations of items carried in another form
// (flattened skills, hooks whose runtime is unverified) are not counted.
[[nodiscard]] std::string notCarriedSummary(std::span<const manifest::Degradation> degradations,
                                            const schema::Bundle& b);

}  // namespace ostrivel::writer
