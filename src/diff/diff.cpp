/*
 * Compares two bundles and reports the differences as data, text or JSON. `Compute` treats `a` as
 * the old side and `b` as the new one, so "added" means found only in `b`; it fills one `Result`,
 * which `IsClean`, `Print` and `Encode` then only read. Kinds of items such as skills or hooks go
 * through one matching template, which pairs items by a signature string and sorts the names it
 * lists, while principles, profile fields and settings have comparisons of their own. A new field
 * in `Result` has to be added by hand to each of the three readers.
 */
#include "diff/diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace ostrivel::diff {
namespace {

// Added and removed members of the two sets of texts, each sorted.
void diffStrings(const std::vector<std::string>& a, const std::vector<std::string>& b,
                 std::vector<std::string>& added, std::vector<std::string>& removed) {
  // Sets make the comparison blind to order and repetition: a list that was only reordered gives
  // no difference. They also iterate in sorted order, which is why the outputs need no sort of
  // their own. The views point into `a` and `b`, so both must stay unchanged until the loops end;
  // `emplace_back` copies the text out.
  const std::set<std::string_view> setA(a.begin(), a.end());
  const std::set<std::string_view> setB(b.begin(), b.end());
  for (std::string_view s : setB) {
    if (!setA.contains(s)) added.emplace_back(s);
  }
  for (std::string_view s : setA) {
    if (!setB.contains(s)) removed.emplace_back(s);
  }
}

// Builds the key an item is matched by: its id when it has one, else `other` behind `prefix`. The
// prefixes keep the two kinds apart: an item with id "x" gets "id:x" and one without an id but
// named "x" gets "name:x", so they never match. An item that has an id on one side only is
// therefore listed as both removed and added.
std::string idOr(std::string_view id, std::string_view prefix, std::string_view other) {
  std::string sig;
  if (!id.empty()) {
    sig.reserve(3 + id.size());
    sig += "id:";
    sig += id;
  } else {
    sig.reserve(prefix.size() + other.size());
    sig += prefix;
    sig += other;
  }
  return sig;
}

// Where `diffBySignature` puts its results. The vectors belong to the caller and must outlive the
// call; a null pointer drops that list.
struct Lists {
  std::vector<std::string>* added = nullptr;
  std::vector<std::string>* removed = nullptr;
  std::vector<std::string>* changed = nullptr;
};

// Matches the items of A and B by `signature` (the last item of a side with
// a signature stands for it) and lists the display texts of B's items whose
// signature A lacks, of A's items whose signature B lacks, and of B's items
// whose counterpart in A has other content (`same` false).
template <class T, class Sig, class Show, class Same>
void diffBySignature(const std::vector<T>& a, const std::vector<T>& b, Sig&& signature, Show&& show,
                     Same&& same, const Lists& lists) {
  // Maps each signature to a position in its vector. `insert_or_assign` lets a later item
  // overwrite an earlier one: with two items signed "name:lint" at positions 0 and 3, the map
  // holds 3. The lists, and the counts taken from them, thus go by distinct signatures rather than
  // by items.
  const auto index = [&](const std::vector<T>& items) {
    std::unordered_map<std::string, std::size_t> map;
    map.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) map.insert_or_assign(signature(items[i]), i);
    return map;
  };
  const auto mapA = index(a);
  const auto mapB = index(b);
  const auto put = [](std::vector<std::string>* list, std::string text) {
    if (list != nullptr) list->push_back(std::move(text));
  };
  // One pass over B finds both added and changed items. A changed item is shown with B's text, so
  // an item with id "s1" renamed from "old" to "new" appears once, as changed "new".
  for (const auto& [sig, ib] : mapB) {
    const auto it = mapA.find(sig);
    if (it == mapA.end()) {
      put(lists.added, show(b[ib]));
    } else if (!same(a[it->second], b[ib])) {
      put(lists.changed, show(b[ib]));
    }
  }
  // What is left is the signatures only A has; pairs found on both sides were compared in the loop
  // above.
  for (const auto& [sig, ia] : mapA) {
    if (!mapB.contains(sig)) put(lists.removed, show(a[ia]));
  }
  // The maps iterate in no defined order, so without this sort the same two bundles could print
  // differently from run to run. Equal texts are kept, since two items with different ids may
  // share a name and both must count.
  for (auto* list : {lists.added, lists.removed, lists.changed}) {
    if (list != nullptr) std::sort(list->begin(), list->end());
  }
}

// The two overloads let `Compute` pass a `schema::List` or a plain vector in the same way. The
// result refers into `list`, so it lives no longer than the argument.
template <class T>
const std::vector<T>& itemsOf(const schema::List<T>& list) {
  return list.items();
}
template <class T>
const std::vector<T>& itemsOf(const std::vector<T>& list) {
  return list;
}

// Compares whole items with their own `operator==`, so what counts as a change for most kinds is
// decided by the schema types, not here.
const auto kEqual = [](const auto& x, const auto& y) { return x == y; };

// Lists the changed identity and user fields in the fixed order below, not sorted. The identity's
// mission, voice and principles are left out because `Compute` reports them in fields of their
// own; "user.voice" is a different field from the identity's voice.
std::vector<std::string> profileChanges(const schema::Bundle& a, const schema::Bundle& b) {
  std::vector<std::string> out;
  const auto note = [&](bool differ, const char* what) {
    if (differ) out.emplace_back(what);
  };
  note(a.Identity.Name != b.Identity.Name, "identity.name");
  note(a.Identity.Role != b.Identity.Role, "identity.role");
  note(a.User.Name != b.User.Name, "user.name");
  note(a.User.Email != b.User.Email, "user.email");
  note(a.User.Role != b.User.Role, "user.role");
  note(a.User.Preferences != b.User.Preferences, "user.preferences");
  note(a.User.Voice != b.User.Voice, "user.voice");
  return out;
}

// Stands in for null raw settings so that the key loops need no special case. It has static
// lifetime because `settingsChanges` binds references to it.
const schema::JsonValue kNoObject = schema::JsonValue::object();

// Names the settings that differ: fixed names for the typed fields, then "raw." plus the key for
// each top-level raw setting. A change deep inside a raw value is reported only under its
// top-level key.
std::vector<std::string> settingsChanges(const schema::Settings& a, const schema::Settings& b) {
  std::vector<std::string> out;
  if (a.DefaultModel != b.DefaultModel) out.emplace_back("default_model");
  if (a.Theme != b.Theme) out.emplace_back("theme");
  if (a.Permissions != b.Permissions) out.emplace_back("permissions");
  if (a.Raw == b.Raw) return out;
  // Raw settings that are not objects (absent, or some other value) are
  // compared whole.
  if (!(a.Raw.is_object() || a.Raw.is_null()) || !(b.Raw.is_object() || b.Raw.is_null())) {
    out.emplace_back("raw");
    return out;
  }
  // Past the check above, each side is an object or null, and null is read as an object without
  // keys. Null against {"x":1} therefore gives "raw.x", not "raw"; the bare "raw" appears only
  // when a side is an array or a scalar.
  const schema::JsonValue& ra = a.Raw.is_object() ? a.Raw : kNoObject;
  const schema::JsonValue& rb = b.Raw.is_object() ? b.Raw : kNoObject;
  // The first loop collects keys that B lacks or holds with another value, the second those only B
  // has. With {"x":1,"y":2} against {"x":1,"y":3,"z":4} the first adds "y" and the second "z". No
  // key is inserted twice; the set is there to sort them.
  std::set<std::string> keys;
  for (auto it = ra.begin(); it != ra.end(); ++it) {
    const auto other = rb.find(it.key());
    if (other == rb.end() || *other != it.value()) keys.insert(it.key());
  }
  for (auto it = rb.begin(); it != rb.end(); ++it) {
    if (!ra.contains(it.key())) keys.insert(it.key());
  }
  // A null and an empty object hold the same settings: nothing to list.
  for (const std::string& k : keys) out.push_back("raw." + k);
  return out;
}

// Picks the text shown for an instruction, the first non-empty of title, id and source. It plays
// no part in matching, which uses the id, or the title when there is no id.
std::string instructionName(const schema::Instruction& in) {
  if (!in.Title.empty()) return in.Title;
  if (!in.ID.empty()) return in.ID;
  return in.Source;
}

// "a, b" for one or two entries, "first (+n more)" for three or more.
std::string joinShort(const std::vector<std::string>& items) {
  // An empty list gives an empty string. Three entries "a", "b", "c" skip this branch and give "a
  // (+2 more)", the count leaving out the one shown.
  if (items.size() <= 2) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ", ";
      out += items[i];
    }
    return out;
  }
  return fmt::format("{} (+{} more)", items.front(), items.size() - 1);
}

// The blank line comes before the heading, so an empty list leaves no trace in the output and
// sections stay separated whichever of them appear.
void printListIf(std::ostream& out, std::string_view heading,
                 const std::vector<std::string>& items) {
  if (items.empty()) return;
  out << "\n" << heading << ":\n";
  for (const std::string& item : items) out << "  \u2022 " << item << "\n";
}

int count(const std::vector<std::string>& names) {
  return static_cast<int>(names.size());
}

}  // namespace

// Fills the name lists first and derives the counts from them at the end, so a count can't
// disagree with its list.
Result Compute(const schema::Bundle& a, const schema::Bundle& b) {
  Result r;
  r.SourceTool = a.Source.Tool;
  r.TargetTool = b.Source.Tool;
  r.MissionChanged = a.Identity.Mission != b.Identity.Mission;
  r.VoiceChanged = a.Identity.Voice != b.Identity.Voice;
  diffStrings(a.Identity.Principles, b.Identity.Principles, r.PrinciplesAdded, r.PrinciplesRemoved);

  // Generic, so it serves every item type that has `ID` and `Name` members.
  const auto byIdOrName = [](const auto& item) { return idOr(item.ID, "name:", item.Name); };
  const auto name = [](const auto& item) { return item.Name; };

  diffBySignature(itemsOf(a.Skills), itemsOf(b.Skills), byIdOrName, name, kEqual,
                  {&r.SkillsAddedNames, &r.SkillsRemovedNames, &r.SkillsChangedNames});
  diffBySignature(itemsOf(a.Memories), itemsOf(b.Memories), byIdOrName, name, kEqual,
                  {&r.MemoriesAddedNames, &r.MemoriesRemovedNames, &r.MemoriesChangedNames});
  diffBySignature(itemsOf(a.Agents), itemsOf(b.Agents), byIdOrName, name, kEqual,
                  {&r.AgentsAddedNames, &r.AgentsRemovedNames, &r.AgentsChangedNames});
  diffBySignature(
      a.AgentMemories, b.AgentMemories,
      [](const schema::AgentMemory& m) { return idOr(m.ID, "path:", m.Path); },
      [](const schema::AgentMemory& m) { return m.Path; }, kEqual,
      {&r.AgentMemoriesAddedNames, &r.AgentMemoriesRemovedNames, &r.AgentMemoriesChangedNames});
  // Plugins are matched by name alone, so a new id under the same name is
  // no change either.
  diffBySignature(
      a.Plugins, b.Plugins, [](const schema::Plugin& p) { return "name:" + p.Name; }, name,
      [](const schema::Plugin& x, const schema::Plugin& y) {
        // The fields are spelled out so that `ID` can be left out, which a whole-item comparison
        // might include. A field added to `schema::Plugin` goes unnoticed until it is added here
        // too. `Name` is already equal for any matched pair.
        return x.Name == y.Name && x.Marketplace == y.Marketplace &&
               x.Description == y.Description && x.Version == y.Version && x.Enabled == y.Enabled &&
               x.Manifest == y.Manifest && x.Files == y.Files;
      },
      {&r.PluginsAddedNames, &r.PluginsRemovedNames, &r.PluginsChangedNames});
  diffBySignature(itemsOf(a.Hooks), itemsOf(b.Hooks), byIdOrName, name, kEqual,
                  {&r.HooksAddedNames, &r.HooksRemovedNames, &r.HooksChangedNames});
  // Added and removed server names stay local: `Result` gets only their number, while the changed
  // names are kept. The bare name is enough as a signature, since no other form of key enters
  // these maps.
  std::vector<std::string> mcpAdded, mcpRemoved;
  diffBySignature(itemsOf(a.MCPServers), itemsOf(b.MCPServers),
                  [](const schema::MCPServer& s) { return s.Name; }, name, kEqual,
                  {&mcpAdded, &mcpRemoved, &r.MCPsChangedNames});

  diffBySignature(
      itemsOf(a.Instructions), itemsOf(b.Instructions),
      [](const schema::Instruction& in) { return idOr(in.ID, "title:", in.Title); },
      instructionName, kEqual,
      {&r.InstructionsAddedNames, &r.InstructionsRemovedNames, &r.InstructionsChangedNames});
  diffBySignature(itemsOf(a.Commands), itemsOf(b.Commands), byIdOrName, name, kEqual,
                  {&r.CommandsAddedNames, &r.CommandsRemovedNames, &r.CommandsChangedNames});

  // Must follow all the `diffBySignature` calls that fill these lists. Instructions and commands
  // get no counts; their readers use the lists themselves.
  r.SkillsAdded = count(r.SkillsAddedNames);
  r.SkillsRemoved = count(r.SkillsRemovedNames);
  r.MemoriesAdded = count(r.MemoriesAddedNames);
  r.MemoriesRemoved = count(r.MemoriesRemovedNames);
  r.AgentsAdded = count(r.AgentsAddedNames);
  r.AgentsRemoved = count(r.AgentsRemovedNames);
  r.AgentMemoriesAdded = count(r.AgentMemoriesAddedNames);
  r.AgentMemoriesRemoved = count(r.AgentMemoriesRemovedNames);
  r.PluginsAdded = count(r.PluginsAddedNames);
  r.PluginsRemoved = count(r.PluginsRemovedNames);
  r.HooksAdded = count(r.HooksAddedNames);
  r.HooksRemoved = count(r.HooksRemovedNames);
  r.MCPsAdded = count(mcpAdded);
  r.MCPsRemoved = count(mcpRemoved);

  r.ProfileChanged = profileChanges(a, b);
  r.SettingsChanged = settingsChanges(a.Settings, b.Settings);
  return r;
}

// True when no difference was recorded. The tool names are not looked at, so bundles from two
// different tools with the same content are clean.
bool IsClean(const Result& r) {
  const int counts[] = {r.SkillsAdded,        r.SkillsRemoved,        r.MemoriesAdded,
                        r.MemoriesRemoved,    r.AgentsAdded,          r.AgentsRemoved,
                        r.AgentMemoriesAdded, r.AgentMemoriesRemoved, r.PluginsAdded,
                        r.PluginsRemoved,     r.HooksAdded,           r.HooksRemoved,
                        r.MCPsAdded,          r.MCPsRemoved};
  // The lists that no count covers. Changed items never move the added and removed counts: one
  // edited skill leaves both at 0, and only `SkillsChangedNames` makes the result unclean.
  const std::vector<std::string>* lists[] = {
      &r.PrinciplesAdded,          &r.PrinciplesRemoved,        &r.InstructionsAddedNames,
      &r.InstructionsRemovedNames, &r.InstructionsChangedNames, &r.CommandsAddedNames,
      &r.CommandsRemovedNames,     &r.CommandsChangedNames,     &r.SkillsChangedNames,
      &r.MemoriesChangedNames,     &r.AgentsChangedNames,       &r.AgentMemoriesChangedNames,
      &r.PluginsChangedNames,      &r.HooksChangedNames,        &r.MCPsChangedNames,
      &r.ProfileChanged,           &r.SettingsChanged};
  return !r.MissionChanged && !r.VoiceChanged &&
         std::all_of(std::begin(counts), std::end(counts), [](int n) { return n == 0; }) &&
         std::all_of(std::begin(lists), std::end(lists),
                     [](const std::vector<std::string>* l) { return l->empty(); });
}

// Writes the report for people. The heading is left out when neither tool is known; when one is,
// "A" or "B" fills the other's place. The identity and count blocks are always written, even with
// nothing changed.
void Print(std::ostream& out, const Result& r) {
  if (!r.SourceTool.empty() || !r.TargetTool.empty()) {
    out << "Diff: " << (r.SourceTool.empty() ? "A" : r.SourceTool) << " \u2192 "
        << (r.TargetTool.empty() ? "B" : r.TargetTool) << "\n\n";
  }
  out << "Identity:\n"
      << "  mission changed: " << (r.MissionChanged ? "true" : "false") << "\n"
      << "  voice changed:   " << (r.VoiceChanged ? "true" : "false") << "\n";
  if (!r.PrinciplesAdded.empty())
    out << "  + principle:     " << joinShort(r.PrinciplesAdded) << "\n";
  if (!r.PrinciplesRemoved.empty()) {
    out << "  - principle:     " << joinShort(r.PrinciplesRemoved) << "\n";
  }
  out << "\nCounts: (added / removed)\n";
  // Labels are padded by the caller to nine characters so that the numbers line up; two added
  // skills and none removed give "  skills    +2 / -0".
  const auto line = [&](const char* label, int added, int removed) {
    out << "  " << label << " +" << added << " / -" << removed << "\n";
  };
  line("skills   ", r.SkillsAdded, r.SkillsRemoved);
  line("memories ", r.MemoriesAdded, r.MemoriesRemoved);
  line("agents   ", r.AgentsAdded, r.AgentsRemoved);
  line("agent mem", r.AgentMemoriesAdded, r.AgentMemoriesRemoved);
  line("plugins  ", r.PluginsAdded, r.PluginsRemoved);
  line("hooks    ", r.HooksAdded, r.HooksRemoved);
  line("mcp      ", r.MCPsAdded, r.MCPsRemoved);

  // From here on, sections appear only for lists with entries. Added and removed MCP servers have
  // no section, as `Result` holds just their counts.
  printListIf(out, "added skills", r.SkillsAddedNames);
  printListIf(out, "removed skills", r.SkillsRemovedNames);
  printListIf(out, "added memories", r.MemoriesAddedNames);
  printListIf(out, "removed memories", r.MemoriesRemovedNames);
  printListIf(out, "added agents", r.AgentsAddedNames);
  printListIf(out, "removed agents", r.AgentsRemovedNames);
  printListIf(out, "added agent memories", r.AgentMemoriesAddedNames);
  printListIf(out, "removed agent memories", r.AgentMemoriesRemovedNames);
  printListIf(out, "added plugins", r.PluginsAddedNames);
  printListIf(out, "removed plugins", r.PluginsRemovedNames);
  printListIf(out, "added hooks", r.HooksAddedNames);
  printListIf(out, "removed hooks", r.HooksRemovedNames);

  printListIf(out, "added instructions", r.InstructionsAddedNames);
  printListIf(out, "removed instructions", r.InstructionsRemovedNames);
  printListIf(out, "changed instructions", r.InstructionsChangedNames);
  printListIf(out, "added commands", r.CommandsAddedNames);
  printListIf(out, "removed commands", r.CommandsRemovedNames);
  printListIf(out, "changed commands", r.CommandsChangedNames);
  printListIf(out, "changed skills", r.SkillsChangedNames);
  printListIf(out, "changed memories", r.MemoriesChangedNames);
  printListIf(out, "changed agents", r.AgentsChangedNames);
  printListIf(out, "changed agent memories", r.AgentMemoriesChangedNames);
  printListIf(out, "changed plugins", r.PluginsChangedNames);
  printListIf(out, "changed hooks", r.HooksChangedNames);
  printListIf(out, "changed mcp servers", r.MCPsChangedNames);
  printListIf(out, "changed profile", r.ProfileChanged);
  printListIf(out, "changed settings", r.SettingsChanged);
}

// Writes the result as one JSON object, with the member names of `Result` as keys. Every key is
// written even when nothing changed, so a reader can rely on its presence.
void Encode(base::JsonWriter& w, const Result& r) {
  const auto list = [&](std::string_view key, const std::vector<std::string>& items) {
    w.key(key);
    // An empty list becomes null, not [], so readers must accept null wherever a list can stand.
    if (items.empty()) {
      w.null();
      return;
    }
    w.beginArray();
    for (const std::string& s : items) w.string(s);
    w.endArray();
  };
  w.beginObject();
  w.boolMember("MissionChanged", r.MissionChanged);
  w.boolMember("VoiceChanged", r.VoiceChanged);
  list("PrinciplesAdded", r.PrinciplesAdded);
  list("PrinciplesRemoved", r.PrinciplesRemoved);
  w.integerMember("SkillsAdded", r.SkillsAdded);
  w.integerMember("SkillsRemoved", r.SkillsRemoved);
  w.integerMember("MemoriesAdded", r.MemoriesAdded);
  w.integerMember("MemoriesRemoved", r.MemoriesRemoved);
  w.integerMember("AgentsAdded", r.AgentsAdded);
  w.integerMember("AgentsRemoved", r.AgentsRemoved);
  w.integerMember("AgentMemoriesAdded", r.AgentMemoriesAdded);
  w.integerMember("AgentMemoriesRemoved", r.AgentMemoriesRemoved);
  w.integerMember("PluginsAdded", r.PluginsAdded);
  w.integerMember("PluginsRemoved", r.PluginsRemoved);
  w.integerMember("HooksAdded", r.HooksAdded);
  w.integerMember("HooksRemoved", r.HooksRemoved);
  w.integerMember("MCPsAdded", r.MCPsAdded);
  w.integerMember("MCPsRemoved", r.MCPsRemoved);
  list("SkillsAddedNames", r.SkillsAddedNames);
  list("SkillsRemovedNames", r.SkillsRemovedNames);
  list("MemoriesAddedNames", r.MemoriesAddedNames);
  list("MemoriesRemovedNames", r.MemoriesRemovedNames);
  list("AgentsAddedNames", r.AgentsAddedNames);
  list("AgentsRemovedNames", r.AgentsRemovedNames);
  list("AgentMemoriesAddedNames", r.AgentMemoriesAddedNames);
  list("AgentMemoriesRemovedNames", r.AgentMemoriesRemovedNames);
  list("PluginsAddedNames", r.PluginsAddedNames);
  list("PluginsRemovedNames", r.PluginsRemovedNames);
  list("HooksAddedNames", r.HooksAddedNames);
  list("HooksRemovedNames", r.HooksRemovedNames);
  w.stringMember("SourceTool", r.SourceTool);
  w.stringMember("TargetTool", r.TargetTool);
  list("InstructionsAddedNames", r.InstructionsAddedNames);
  list("InstructionsRemovedNames", r.InstructionsRemovedNames);
  list("CommandsAddedNames", r.CommandsAddedNames);
  list("CommandsRemovedNames", r.CommandsRemovedNames);
  list("InstructionsChangedNames", r.InstructionsChangedNames);
  list("CommandsChangedNames", r.CommandsChangedNames);
  list("SkillsChangedNames", r.SkillsChangedNames);
  list("MemoriesChangedNames", r.MemoriesChangedNames);
  list("AgentsChangedNames", r.AgentsChangedNames);
  list("AgentMemoriesChangedNames", r.AgentMemoriesChangedNames);
  list("PluginsChangedNames", r.PluginsChangedNames);
  list("HooksChangedNames", r.HooksChangedNames);
  list("MCPsChangedNames", r.MCPsChangedNames);
  list("ProfileChanged", r.ProfileChanged);
  list("SettingsChanged", r.SettingsChanged);
  w.endObject();
}

}  // namespace ostrivel::diff
