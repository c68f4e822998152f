#pragma once

// The bundle: the tool-neutral record of one AI agent harness, passed between
// every part of the program. Plain values; fields are in the order of their
// JSON members.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// A list that is always written: it tells "never filled" (written as null) from
// "filled, possibly empty" (written as []). Appending makes it filled.
template <class T>
class List {
 public:
  List() = default;
  List(std::initializer_list<T> init) : items_(init), filled_(true) {}

  [[nodiscard]] bool isNull() const { return !filled_ && items_.empty(); }
  // Marks the list as filled, so an empty one is written as [].
  void markFilled() { filled_ = true; }
  void setNull() {
    items_.clear();
    filled_ = false;
  }

  void push_back(const T& v) {
    filled_ = true;
    items_.push_back(v);
  }
  void push_back(T&& v) {
    filled_ = true;
    items_.push_back(std::move(v));
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    filled_ = true;
    return items_.emplace_back(std::forward<A>(a)...);
  }

  // Room for `n` items in all, so a reader that knows how many it may take
  // does not leave up to half the list unused; keeps the filled mark as is.
  void reserve(std::size_t n) { items_.reserve(n); }

  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  T& operator[](std::size_t i) { return items_[i]; }
  const T& operator[](std::size_t i) const { return items_[i]; }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  T& back() { return items_.back(); }

  // The items themselves; mutating through this keeps the filled mark as is.
  std::vector<T>& items() {
    filled_ = true;
    return items_;
  }
  const std::vector<T>& items() const { return items_; }

  friend bool operator==(const List& a, const List& b) {
    return a.isNull() == b.isNull() && a.items_ == b.items_;
  }

 private:
  std::vector<T> items_;
  bool filled_ = false;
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

struct Skill {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Body;
  std::map<std::string, std::string> Frontmatter;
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
