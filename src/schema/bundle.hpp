#pragma once

// The bundle: the tool-neutral record of one AI agent harness, passed between
// every part of the program. Plain values; fields are in the order of their
// JSON members.

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/packed_records.hpp"
#include "base/time.hpp"

namespace ostrivel::schema {

inline constexpr const char* kSchemaVersion = "kestrove.v1";

// How many runes of an item's trimmed text make its recall phrase in the
// import manifest (see `Memory::BodyPhrase`).
inline constexpr std::size_t kRecallPhraseRunes = 40;

// A generic JSON value (settings files, plugin manifests). Absent or empty is
// a null or an object without members. Every number is held as a double once
// it has passed through the program.
using JsonValue = nlohmann::json;

struct Memory;
struct Command;

// The packed form of a memory and of a command (see List::keepPacked): every
// field, read back whole by unpackItem into `out`; packedSize is how many
// bytes packItem appends.
void packItem(std::string& out, const Memory& m);
void unpackItem(std::string_view packed, Memory& out);
[[nodiscard]] std::size_t packedSize(const Memory& m);
void packItem(std::string& out, const Command& c);
void unpackItem(std::string_view packed, Command& out);
[[nodiscard]] std::size_t packedSize(const Command& c);

// The kinds of item a List can keep packed.
template <class T>
concept Packable = requires(std::string& out, const T& item, std::string_view packed, T& into) {
  packItem(out, item);
  unpackItem(packed, into);
  { packedSize(item) } -> std::same_as<std::size_t>;
};

// A packed list holds an item whose packed form is longer than this whole
// instead (see List::keepPacked).
inline constexpr std::size_t kWholeItemBytes = std::size_t{1} << 20;

// A list that is always written: it tells "never filled" (written as null) from
// "filled, possibly empty" (written as []). Appending makes it filled.
//
// A list of memories or commands can keep its items packed (`keepPacked`),
// the first ones in memory and the rest in a temporary file (see
// base::PackedRecords), so a home of tens of thousands of them costs a few
// bytes of memory each while it passes from its reader to its writer. Reading
// a packed list gives each item made whole again: an iterator's item lives
// as long as the iterator stays on it, and `operator[] const`'s until the
// next call or until the list is unpacked. Anything that may change the
// items (the non-const accessors, `items()`) first unpacks the whole list
// into memory, so only read a packed list through a const reference; one
// list is not read from two threads at once.
//
// An item whose packed form passes kWholeItemBytes (a memory with a
// description of megabytes: a body that long stays on disk) is held whole
// beside the packed ones, moved in and handed out as it is: packing it would
// hold its text twice on the way in (the item and its record) and twice on
// every read (the record read back and the item made of it).
template <class T>
class List {
 public:
  // A read-only walk over the items.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const T& operator*() const { return list_->itemAt(i_, stash_, stashed_); }
    const T* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++i_;
      return old;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }

   private:
    friend class List;
    const_iterator(const List* list, std::size_t i) : list_(list), i_(i) {}
    const List* list_ = nullptr;
    std::size_t i_ = 0;
    // The item made whole from a packed list, and which one it is.
    mutable std::optional<T> stash_;
    mutable std::size_t stashed_ = static_cast<std::size_t>(-1);
  };

  List() = default;
  List(std::initializer_list<T> init) : items_(init), filled_(true) {}
  List(const List& o)
      : items_(o.items_),
        filled_(o.filled_),
        packed_(o.packed_ ? std::make_unique<base::PackedRecords>(*o.packed_) : nullptr),
        whole_(o.whole_) {}
  List(List&&) noexcept = default;
  List& operator=(const List& o) {
    if (this != &o) *this = List(o);
    return *this;
  }
  List& operator=(List&&) noexcept = default;
  ~List() = default;

  [[nodiscard]] bool isNull() const { return !filled_ && empty(); }
  // Marks the list as filled, so an empty one is written as [].
  void markFilled() { filled_ = true; }
  void setNull() {
    items_.clear();
    packed_.reset();
    whole_.clear();
    cache_.reset();
    filled_ = false;
  }

  // Keeps the items packed from now on, at most `heldBytes` of them in
  // memory; the items already in the list are packed too.
  void keepPacked(std::size_t heldBytes) requires Packable<T> {
    if (packed_) return;
    packed_ = std::make_unique<base::PackedRecords>(heldBytes, "packed items");
    for (T& item : items_) packOne(std::move(item));
    items_ = std::vector<T>();
  }
  [[nodiscard]] bool isPacked() const { return packed_ != nullptr; }

  void push_back(const T& v) {
    filled_ = true;
    if (packed_) {
      packOne(v);
    } else {
      items_.push_back(v);
    }
  }
  void push_back(T&& v) {
    filled_ = true;
    if (packed_) {
      packOne(std::move(v));
    } else {
      items_.push_back(std::move(v));
    }
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    filled_ = true;
    unpackAll();
    return items_.emplace_back(std::forward<A>(a)...);
  }

  // Room for `n` items in all, so a reader that knows how many it may take
  // does not leave up to half the list unused; keeps the filled mark as is.
  void reserve(std::size_t n) {
    if (!packed_) items_.reserve(n);
  }

  [[nodiscard]] std::size_t size() const { return packed_ ? packed_->size() : items_.size(); }
  [[nodiscard]] bool empty() const { return size() == 0; }
  T& operator[](std::size_t i) {
    unpackAll();
    return items_[i];
  }
  const T& operator[](std::size_t i) const { return itemAt(i, cache_, cached_); }
  auto begin() {
    unpackAll();
    return items_.begin();
  }
  auto end() {
    unpackAll();
    return items_.end();
  }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  T& back() {
    unpackAll();
    return items_.back();
  }

  // The items themselves; mutating through this keeps the filled mark as is.
  std::vector<T>& items() {
    filled_ = true;
    unpackAll();
    return items_;
  }
  const std::vector<T>& items() const {
    unpackAll();
    return items_;
  }

  friend bool operator==(const List& a, const List& b) {
    if (a.isNull() != b.isNull() || a.size() != b.size()) return false;
    if (!a.packed_ && !b.packed_) return a.items_ == b.items_;
    auto j = b.begin();
    for (auto i = a.begin(); i != a.end(); ++i, ++j) {
      if (!(*i == *j)) return false;
    }
    return true;
  }

 private:
  template <class U>
  void packOne(U&& item) {
    if constexpr (Packable<T>) {
      const std::size_t size = packedSize(item);
      if (size > kWholeItemBytes) {
        // An empty record keeps the place of the item held whole.
        whole_.emplace(packed_->size(), std::forward<U>(item));
        packed_->append({});
        return;
      }
      // Packed aside first: the list places a record by its whole size.
      std::string record;
      record.reserve(size);
      packItem(record, item);
      assert(record.size() == size);
      packed_->append(record);
    }
  }

  // Item `i`: in items_, or made whole in `stash` (which `stashed` says
  // holds item `stashed` already).
  // A list of items that cannot be packed is never packed, so what it
  // gives out always lives in items_.
  const T& itemAt(std::size_t i, std::optional<T>& stash, std::size_t& stashed) const {
    if constexpr (!Packable<T>) {
      (void)stash;
      (void)stashed;
      return items_[i];
    } else {
      if (!packed_) return items_[i];
      if (!whole_.empty()) {
        const auto it = whole_.find(i);
        if (it != whole_.end()) return it->second;
      }
      if (stashed != i || !stash) {
        if (!stash) stash.emplace();
        unpackItem(packed_->at(i), *stash);
        stashed = i;
      }
      return *stash;
    }
  }

  // Back to plain items in memory, for whatever may change them. Logically
  // const: the items stay the same.
  void unpackAll() const {
    if (!packed_) return;
    if constexpr (Packable<T>) {
      std::vector<T> all(packed_->size());
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto it = whole_.find(i);
        if (it != whole_.end()) {
          all[i] = std::move(it->second);
        } else {
          unpackItem(packed_->at(i), all[i]);
        }
      }
      items_ = std::move(all);
    }
    packed_.reset();
    whole_.clear();
    cache_.reset();
  }

  mutable std::vector<T> items_;
  bool filled_ = false;
  mutable std::unique_ptr<base::PackedRecords> packed_;
  // The items of a packed list held whole, by index (their records are empty).
  mutable std::map<std::size_t, T> whole_;
  mutable std::optional<T> cache_;  // operator[] const's item of a packed list
  mutable std::size_t cached_ = static_cast<std::size_t>(-1);
};

struct SourceInfo {
  std::string Tool;
  std::string Version;
  std::string Root;
  bool ReadOnly = false;
  bool operator==(const SourceInfo&) const = default;
};

struct Identity {
  std::string Name;
  std::string Role;
  std::string Voice;
  std::string Mission;
  std::vector<std::string> Principles;
  bool operator==(const Identity&) const = default;
};

struct UserProfile {
  std::string Name;
  std::string Email;
  std::string Role;
  std::vector<std::string> Preferences;
  std::string Voice;
  bool operator==(const UserProfile&) const = default;
};

// The instruction scopes that readers give and writers file by.
inline constexpr std::string_view kGlobalScope = "global";
inline constexpr std::string_view kProjectScope = "project";

struct Instruction {
  std::string ID;
  std::string Scope;
  std::string Title;
  std::string Body;
  std::string Source;
  bool operator==(const Instruction&) const = default;
};

struct Memory {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Type;
  std::string Body;
  std::vector<std::string> Tags;
  double Confidence = 0;
  std::string Source;
  // When a reader leaves the body on disk (`Body` then stays empty): the
  // regular file that holds it, the body's place in it (`BodyBytes` bytes
  // from `BodyOffset`, taken as they are; never a blank body), the file's
  // size when it was read, and the body's recall phrase, its first
  // kRecallPhraseRunes runes once trimmed (what the manifest keeps of it; set
  // only when `Description` is empty). A writer gets the body through
  // `writer::bodyText`. Empty when `Body` holds it; never part of the bundle
  // file, whose encoder refuses such a body. (The initialisers let brace
  // lists of the fields above leave these out without a warning.)
  std::string BodyPath = {};
  std::int64_t BodyOffset = 0;
  std::int64_t BodyBytes = 0;
  std::int64_t BodyFileBytes = 0;
  std::int64_t BodyFileMTime = 0;  // the file's modification time then, in ns
  std::string BodyPhrase = {};
  bool operator==(const Memory&) const = default;
};

// Also the record of a plugin's files (`PluginFile`).
struct SkillFile {
  std::string Path;
  // The file's bytes as they are; a bundle file carries bytes that are not
  // valid UTF-8 as base64 ("content_base64").
  std::string Content;
  std::string Mode;  // "exec" or empty
  // When a reader leaves the bytes on disk (`Content` then stays empty): the
  // regular file that holds them and its size when it was read, for a writer
  // that copies the file straight into the target (`writer::writeCarriedFile`).
  // Empty when `Content` holds them; never part of the bundle file, whose
  // encoder reads the file. (The initialisers let brace lists of the fields
  // above leave these out without a warning.)
  std::string ContentPath = {};
  std::int64_t ContentBytes = 0;
  bool operator==(const SkillFile&) const = default;
};
using PluginFile = SkillFile;

// One value of a skill's front matter: a scalar's text, or a YAML map or
// list held as the JSON object or array it reads as (`Yaml`; null for a
// scalar). In the bundle file a scalar is a string and a map or a list that
// object or array; leaves are strings, numbers, booleans and nulls as YAML
// reads them (see reader::splitFrontmatter).
//
// The "description" of a skill's front matter is most often the skill's
// `Description` itself: then it is held as a reference to it
// (`IsDescription`, `Text` empty), so a description of megabytes is held
// once. Readers and the bundle file's decoders give a scalar "description"
// of the same text so; the encoder writes the description's text in its
// place. Outside its skill such a value has no text.
struct FrontmatterValue {
  std::string Text;
  JsonValue Yaml;
  bool IsDescription = false;

  FrontmatterValue() = default;
  FrontmatterValue(std::string text) : Text(std::move(text)) {}  // NOLINT: a scalar's text
  FrontmatterValue(std::string_view text) : Text(text) {}        // NOLINT
  FrontmatterValue(const char* text) : Text(text) {}             // NOLINT
  // A map or a list: `yaml` is an object or an array.
  static FrontmatterValue collection(JsonValue yaml) {
    FrontmatterValue v;
    v.Yaml = std::move(yaml);
    return v;
  }
  // The skill's `Description`, by reference.
  static FrontmatterValue description() {
    FrontmatterValue v;
    v.IsDescription = true;
    return v;
  }

  [[nodiscard]] bool isCollection() const { return !Yaml.is_null(); }
  bool operator==(const FrontmatterValue&) const = default;
  // A scalar of exactly `text` (never the reference to a description).
  friend bool operator==(const FrontmatterValue& v, std::string_view text) {
    return !v.isCollection() && !v.IsDescription && v.Text == text;
  }
  friend bool operator==(const FrontmatterValue& v, const std::string& text) {
    return v == std::string_view(text);
  }
  friend bool operator==(const FrontmatterValue& v, const char* text) {
    return v == std::string_view(text);
  }
};

// Prints a value in test messages: its text, or the JSON of a collection.
void PrintTo(const FrontmatterValue& v, std::ostream* os);

using FrontmatterMap = std::map<std::string, FrontmatterValue>;

struct Skill {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Body;
  FrontmatterMap Frontmatter;
  std::vector<SkillFile> Files;
  double Confidence = 0;
  std::string Source;
  // When a reader leaves the body on disk (`Body` then stays empty), its
  // place as for `Memory::BodyPath`; a reader does so only for a skill with a
  // `Description`, the manifest's recall phrase then. A writer gets the body
  // through `writer::bodyText`; never part of the bundle file, whose encoder
  // refuses such a body. (The initialisers let brace lists of the fields
  // above leave these out without a warning.)
  std::string BodyPath = {};
  std::int64_t BodyOffset = 0;
  std::int64_t BodyBytes = 0;
  std::int64_t BodyFileBytes = 0;
  std::int64_t BodyFileMTime = 0;  // the file's modification time then, in ns
  bool operator==(const Skill&) const = default;
};

// The front matter's "description" of `skill` held as a reference to its
// `Description` when it is a scalar of the same text (see
// `FrontmatterValue`); anything else is left as it is.
void referDescription(Skill& skill);

// The text of the front matter value `v` of `skill`: the description's for
// the reference to it.
[[nodiscard]] inline const std::string& frontmatterText(const Skill& skill,
                                                        const FrontmatterValue& v) {
  return v.IsDescription ? skill.Description : v.Text;
}

struct Command {
  std::string ID;
  std::string Name;
  std::string Body;
  std::vector<std::string> Tools;
  // When a reader leaves the body on disk (`Body` then stays empty): the
  // regular file that holds it, the body's place in it (`BodyBytes` bytes
  // from `BodyOffset`, taken as they are; never a blank body), the file's
  // size when it was read, and the body's recall phrase, its first
  // kRecallPhraseRunes runes once trimmed (what the manifest keeps of it). A
  // writer gets the body through `writer::bodyText`. Empty when `Body` holds
  // it; never part of the bundle file, whose encoder refuses such a body.
  // (The initialisers let brace lists of the fields above leave these out
  // without a warning.)
  std::string BodyPath = {};
  std::int64_t BodyOffset = 0;
  std::int64_t BodyBytes = 0;
  std::int64_t BodyFileBytes = 0;
  std::int64_t BodyFileMTime = 0;  // the file's modification time then, in ns
  std::string BodyPhrase = {};
  bool operator==(const Command&) const = default;
};

struct Agent {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Model;
  std::vector<std::string> Tools;
  std::string SystemPrompt;
  // When a reader leaves the system prompt on disk (`SystemPrompt` then
  // stays empty), its place in the agent's file as for `Memory::BodyPath`
  // (the manifest takes nothing from it). A writer gets it through
  // `writer::bodyText`; never part of the bundle file, whose encoder refuses
  // such an agent. (The initialisers let brace lists of the fields above
  // leave these out without a warning.)
  std::string BodyPath = {};
  std::int64_t BodyOffset = 0;
  std::int64_t BodyBytes = 0;
  std::int64_t BodyFileBytes = 0;
  std::int64_t BodyFileMTime = 0;  // the file's modification time then, in ns
  bool operator==(const Agent&) const = default;
};

struct AgentMemory {
  std::string ID;
  std::string Agent;
  std::string Path;
  std::string Content;  // the file's bytes, as for `SkillFile`
  std::string Mode;
  std::string Source;
  bool operator==(const AgentMemory&) const = default;
};

struct Plugin {
  std::string ID;
  std::string Name;
  std::string Marketplace;
  std::string Description;
  std::string Version;
  bool Enabled = false;
  JsonValue Manifest;  // an object, or null when absent
  std::vector<PluginFile> Files;
  bool operator==(const Plugin&) const = default;
};

struct Hook {
  std::string ID;
  std::string Name;
  std::string Event;
  std::string Language;
  std::string Body;
  std::string Matcher;
  bool Kestrove = false;
  bool operator==(const Hook&) const = default;
};

struct MCPServer {
  std::string ID;
  std::string Name;
  std::string Command;
  std::vector<std::string> Args;
  std::string URL;
  std::map<std::string, std::string> Env;
  std::string Type;
  bool operator==(const MCPServer&) const = default;
};

struct Settings {
  std::string DefaultModel;
  std::string Theme;
  JsonValue Permissions;  // an object, or null when absent
  JsonValue Raw;          // an object, or null when absent
  bool operator==(const Settings&) const = default;
};

struct SessionArtifact {
  std::string ID;
  std::string Kind;
  std::string SourcePath;
  std::string RelativePath;
  std::string Content;
  std::int64_t Bytes = 0;
  std::int64_t Lines = 0;
  base::Time ModTime;
  // When a reader leaves the bytes on disk (`Content` then stays empty): the
  // regular file whose first `Bytes` bytes are the content. Empty when
  // `Content` holds them; never part of the bundle file. (The initialiser
  // lets brace lists of the fields above leave it out without a warning.)
  std::string ContentPath = {};
  bool operator==(const SessionArtifact&) const = default;
};

struct SessionStats {
  std::int64_t Files = 0;
  std::int64_t Bytes = 0;
  std::int64_t Lines = 0;
  std::map<std::string, std::int64_t> ByKind;
  std::map<std::string, std::int64_t> ByExtension;
  base::Time Earliest;
  base::Time Latest;
  bool operator==(const SessionStats&) const = default;
};

struct Analytics {
  std::vector<SessionArtifact> Sessions;
  schema::SessionStats SessionStats;
  bool operator==(const Analytics&) const = default;
};

struct Bundle {
  std::string SchemaVersion;
  base::Time ExportedAt;
  SourceInfo Source;
  schema::Identity Identity;
  UserProfile User;
  List<Instruction> Instructions;
  List<Memory> Memories;
  List<Skill> Skills;
  List<Command> Commands;
  List<Agent> Agents;
  std::vector<AgentMemory> AgentMemories;
  std::vector<Plugin> Plugins;
  List<Hook> Hooks;
  List<MCPServer> MCPServers;
  schema::Settings Settings;
  schema::Analytics Analytics;
  std::vector<std::string> Warnings;
  bool operator==(const Bundle&) const = default;
};

// A new bundle as every reader and source starts it: the schema id, `now` in
// UTC, and a read-only source record for `tool` at `root`.
[[nodiscard]] Bundle newBundle(std::string tool, std::string root);

}  // namespace ostrivel::schema
