#pragma once

// The import manifest, kestrove-manifest.json: what an import should have
// carried over (one check per identity field, principle and item, with where it
// landed and a phrase to look for), the lossy steps it knowingly took and the
// target's limitations. Writers build it with `Build`, add their limitations
// and degradations, and write `Encode`'s bytes at the root; verification and
// the strict preflight read it back.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/packed_records.hpp"
#include "base/text_sink.hpp"
#include "base/time.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::manifest {

inline constexpr std::string_view kManifestFileName = "kestrove-manifest.json";
inline constexpr std::string_view kManifestVersion = "kestrove-manifest.v1";

// Check kinds. `Build` asks the location resolver only for the eight item kinds.
inline constexpr std::string_view kKindIdentity = "identity";
inline constexpr std::string_view kKindPrinciple = "principle";
inline constexpr std::string_view kKindSkill = "skill";
inline constexpr std::string_view kKindMemory = "memory";
inline constexpr std::string_view kKindAgent = "agent";
inline constexpr std::string_view kKindAgentMemory = "agent_memory";
inline constexpr std::string_view kKindCommand = "command";
inline constexpr std::string_view kKindPlugin = "plugin";
inline constexpr std::string_view kKindHook = "hook";
inline constexpr std::string_view kKindMCP = "mcp";
inline constexpr std::string_view kKindAgentLifecycle = "agent_lifecycle";
inline constexpr std::string_view kKindHookSmokeTest = "hook_smoke_test";

// One assertion about the imported root. Empty texts other than ID and Kind
// are left out of the file.
struct Check {
  std::string ID;
  std::string Kind;
  std::string Name;
  std::string ExpectedLocation;  // root-relative, "/"-separated; "" when not on disk
  std::string RecallPhrase;
  std::string ExpectedBehavior;
  bool operator==(const Check&) const = default;
};

// The checks of a manifest. An import of a home with a hundred thousand files
// has as many checks, so they are kept compact: each one's texts packed one
// after the other, and the expected behaviour of an item check as which
// sentence it is plus the one text the sentence quotes beside the name. A
// check read from the list is made whole again, as a value.
//
// The packed texts are held in memory up to a budget (kHeldBytes); the
// checks beyond it go to an unnamed temporary file (see base::PackedRecords).
// Reading a list moves its window, so one list is not read from two threads
// at once.
//
// Test-only: OSTRIVEL_MANIFEST_HELD_BYTES, read once per process, sets the
// budget of every list built without one (0 puts every check in the file).
class CheckList {
 public:
  // What a list holds in memory before it uses a file.
  static constexpr std::size_t kHeldBytes = std::size_t{1} << 20;

  // A read-only walk over the checks, giving each as a value.
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Check;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = const Check;

    const_iterator() = default;
    const Check operator*() const { return list_->at(i_); }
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

   private:
    friend class CheckList;
    const_iterator(const CheckList* list, std::size_t i) : list_(list), i_(i) {}
    const CheckList* list_ = nullptr;
    std::size_t i_ = 0;
  };

  // The sentence of an item check's expected behaviour; kLiteral keeps the
  // whole text as given.
  enum class Behavior : std::uint8_t {
    kLiteral,
    kPrinciple,
    kSkill,
    kMemory,
    kAgent,
    kAgentMemory,
    kCommand,
    kPlugin,
    kHook,
    kMCP,
  };

  CheckList();
  // A list holding at most `heldBytes` of packed texts in memory.
  explicit CheckList(std::size_t heldBytes);
  // A copy reads the checks back and keeps its own; a move takes the file.
  CheckList(const CheckList& o);
  CheckList(CheckList&& o) noexcept;
  CheckList& operator=(const CheckList& o);
  CheckList& operator=(CheckList&& o) noexcept;
  ~CheckList() = default;

  [[nodiscard]] std::size_t size() const { return records_.size(); }
  [[nodiscard]] bool empty() const { return records_.empty(); }
  [[nodiscard]] const Check at(std::size_t i) const;
  // The kind of check `i`, read without making the check whole; the text
  // stays valid as long as the list.
  [[nodiscard]] std::string_view kindAt(std::size_t i) const;
  [[nodiscard]] const Check operator[](std::size_t i) const { return at(i); }
  [[nodiscard]] const Check back() const { return at(size() - 1); }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, size()}; }

  void push_back(const Check& c);
  // A check whose expected behaviour is `behavior`'s sentence for `name` and
  // `arg` (the memory type, the hook event); `arg` is the whole text for
  // kLiteral.
  void add(std::string_view id, std::string_view kind, std::string_view name,
           std::string_view location, std::string_view phrase, Behavior behavior,
           std::string_view arg);
  // Room for `checks` checks of `bytes` bytes of text in all.
  void reserve(std::size_t checks, std::size_t bytes);

  // The same checks in the same order, however they are kept.
  bool operator==(const CheckList& o) const;

  // Bytes of packed texts kept past the budget: in the file, or waiting to
  // go there (for tests).
  [[nodiscard]] std::size_t spilledBytes() const { return records_.spilledBytes(); }

 private:
  // The index of `kind` among the known kinds, then among otherKinds_.
  std::size_t kindIndex(std::string_view kind);

  base::PackedRecords records_;
  // Kinds outside the known ones, each kept once; `otherIndex_` views them.
  std::deque<std::string> otherKinds_;
  std::unordered_map<std::string_view, std::size_t> otherIndex_;
};

// One documented lossy step. Source and the counts are left out of the file
// when empty or zero.
struct Degradation {
  std::string Kind;
  std::string Source;
  std::string Reason;
  std::int64_t SourceCount = 0;
  std::int64_t TargetCount = 0;
  bool operator==(const Degradation&) const = default;
};

struct Manifest {
  std::string ManifestVersion;
  std::string SourceTool;
  std::string TargetTool;
  base::Time ImportedAt;
  std::string BundleSchema;
  CheckList Checks;  // written as null when empty
  std::vector<Degradation> KnownDegradations;
  std::vector<std::string> TargetLimitations;

  // Append at the end; nothing is sorted or deduplicated.
  void Limit(std::string text) { TargetLimitations.push_back(std::move(text)); }
  void Degrade(Degradation d) { KnownDegradations.push_back(std::move(d)); }

  bool operator==(const Manifest&) const = default;
};

// Where a writer put an item: (kind, item ID) -> root-relative "/"-separated
// path of the file that holds it, or "" when the kind has no file of its own
// or no item has that ID. The first item in bundle order with the ID wins.
using LocationResolver = std::function<std::string(std::string_view kind, std::string_view id)>;

// The trimmed text, cut to its first 40 characters (code points); "" for a
// blank text. The phrase of a body, which writers copy as it stands.
[[nodiscard]] std::string recallPhrase(std::string_view text);

// The phrase of a one-line text (a description, a name), which writers fold
// onto one line (line breaks to spaces) or put in quotes (backslashes, double
// quotes and control characters escaped) or copy as it stands: its first
// stretch free of the characters any of these forms changes, trimmed, cut to
// 40 characters. So the phrase is in the file whichever form the writer
// gave the text; "" when no such stretch holds more than white space.
[[nodiscard]] std::string linePhrase(std::string_view text);

// A writer's word on the phrase of one skill's check, where its file does not
// hold what the phrase is usually taken from (the description, else the
// body): the phrase to use instead, or nullopt for the usual one.
using SkillPhrase = std::function<std::optional<std::string>(const schema::Skill&)>;

// Whether no environment value of `server` (of any server of `bundle`) stands
// in the clear: each is empty, a redaction token ("<REDACTED>", as scrub
// leaves it) or only a reference to a variable ("${NAME}", "$NAME"). Writers
// copy the values as the bundle holds them, so what a manifest says of them
// follows this. True for a server without environment values.
[[nodiscard]] bool envValuesRedacted(const schema::MCPServer& server);
[[nodiscard]] bool envValuesRedacted(const schema::Bundle& bundle);

// Whether some MCP server of `bundle` has environment values at all.
[[nodiscard]] bool hasEnvValues(const schema::Bundle& bundle);

// The limitation sentence on MCP environment values for a target whose
// servers land in `configFile` ("settings.json"): that they were scrubbed,
// when they were, else that they were carried as the bundle holds them; ""
// when no server has environment values, of which there is nothing to say.
[[nodiscard]] std::string mcpEnvLimitation(const schema::Bundle& bundle,
                                           std::string_view configFile);
// Adds `mcpEnvLimitation` to `m` unless it is "".
void limitMcpEnv(Manifest& m, const schema::Bundle& bundle, std::string_view configFile);

// The manifest of importing `bundle` into `targetTool`, stamped `importedAt`
// (shown in UTC): one check per identity field, principle and item, in the
// fixed order identity, principles, skills, memories, agents, agent memories,
// commands, plugins, hooks, MCP servers. `resolve` is called once per item of
// the eight item kinds, in that order; a null `resolve` answers "" for all.
// A phrase is taken from a body as `recallPhrase` does, from a description
// or a name as `linePhrase` does; `skillPhrase`, when given, has its say
// first for each skill. No degradations or limitations: the writer adds them.
[[nodiscard]] Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
                             const LocationResolver& resolve, base::Time importedAt,
                             const SkillPhrase& skillPhrase = {});
// The same, stamped with the current time.
[[nodiscard]] Manifest Build(const schema::Bundle& bundle, std::string_view targetTool,
                             const LocationResolver& resolve, const SkillPhrase& skillPhrase = {});

// The file's bytes: two-space indented JSON, members in declaration order,
// the program's string escapes, no final newline.
[[nodiscard]] std::string Encode(const Manifest& m);
// The same bytes appended to `sink` check by check, handed on as its buffer
// fills; the sink's error, if any.
[[nodiscard]] Status EncodeTo(const Manifest& m, base::TextSink& sink);
// The same with `importedAt` as the text of "imported_at" in place of the
// manifest's own time: what a manifest written at another time holds.
[[nodiscard]] Status EncodeTo(const Manifest& m, base::TextSink& sink, std::string_view importedAt);

// Reads a manifest back from its JSON text. Unknown members are ignored;
// missing ones stay empty. Errors: the JSON parse error, or
// "<key>: want <type>" for a member of the wrong type.
[[nodiscard]] Result<Manifest> Parse(std::string_view json);

// Reads and parses root/kestrove-manifest.json. Errors: the file error
// ("open <path>: ...") or "parse <path>: <cause>".
[[nodiscard]] Result<Manifest> ReadManifest(const std::string& root);

}  // namespace ostrivel::manifest
