// The bundle file read from parse events straight into the record, with no
// document in between: each string is moved from the parser into its field,
// and only generic JSON values (settings, manifests) are built as documents.
//
// The result, and the error when there is one, are those of decoding the
// whole document member by member (`decodeBundleValue`): a syntax error
// anywhere comes before any member's error; among members the first in field
// order fails the read, whatever their order in the file; a member given
// twice counts once, as its last value; a name that matches a field only
// without regard to case counts when no exact name is there, the smallest
// such name in byte order winning. So errors are not reported as they are
// met but kept with the record, list or map they belong to until it closes.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "schema/bundle_json.hpp"

namespace ostrivel::schema {
namespace {

using nlohmann::json;

// What a member's value is read into.
enum class Kind : std::uint8_t {
  kText,
  kBase64,  // text holding the bytes of the text member it stands for
  kBool,
  kInteger,
  kFloat,
  kTime,
  kStrings,
  kStringMap,
  kIntegerMap,
  kFrontmatter,       // a map of `FrontmatterValue`s
  kFrontmatterValue,  // a string, or an object or array kept as generic JSON
  kGeneric,
  kRecord,
  kRecords,
};

// The type a message names for `kind`.
const char* expectedName(Kind kind) {
  switch (kind) {
    case Kind::kText:
    case Kind::kBase64:
      return "text";
    case Kind::kBool:
      return "boolean";
    case Kind::kInteger:
      return "integer";
    case Kind::kFloat:
      return "number";
    case Kind::kTime:
      return "time";
    case Kind::kStrings:
    case Kind::kRecords:
      return "list";
    case Kind::kStringMap:
    case Kind::kIntegerMap:
    case Kind::kFrontmatter:
      return "map";
    case Kind::kFrontmatterValue:
      return "text";
    case Kind::kGeneric:
      return "JSON object";
    case Kind::kRecord:
      return "object";
  }
  return "value";
}

struct RecordType;
struct ListType;

// Where one value goes.
struct Slot {
  Kind kind;
  void* target;
  const RecordType* record = nullptr;  // kRecord: its type; kRecords: the items'
  const ListType* list = nullptr;      // kRecords
};

struct Field {
  std::string_view name;
  Slot (*bind)(void* record);
  // Gives the member back the value of a new record.
  void (*reset)(void* record);
};

struct RecordType {
  std::span<const Field> fields;
  // The kBase64 field, checked once the record is complete; -1 for none.
  int base64 = -1;
  // Settles what the record's fields say together once it is complete.
  void (*complete)(void* record) = nullptr;
};

struct ListType {
  void (*reset)(void* list);  // back to never filled
  void (*fill)(void* list);   // filled, still empty
  void* (*append)(void* list);
};

template <class>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
  using Class = C;
  using Value = V;
};

template <class T>
struct ItemOf {
  using Item = void;
};
template <class T>
struct ItemOf<List<T>> {
  using Item = T;
};
template <class T>
struct ItemOf<std::vector<T>> {
  using Item = T;
};

template <class L>
struct ListOps {
  using Item = typename ItemOf<L>::Item;
  static void reset(void* l) { *static_cast<L*>(l) = L{}; }
  static void fill(void* l) {
    if constexpr (std::is_same_v<L, List<Item>>) static_cast<L*>(l)->markFilled();
  }
  static void* append(void* l) { return &static_cast<L*>(l)->emplace_back(); }
  inline static const ListType kType{&reset, &fill, &append};
};

template <class T>
const RecordType& recordType();
template <>
const RecordType& recordType<SourceInfo>();
template <>
const RecordType& recordType<Identity>();
template <>
const RecordType& recordType<UserProfile>();
template <>
const RecordType& recordType<Instruction>();
template <>
const RecordType& recordType<Memory>();
template <>
const RecordType& recordType<SkillFile>();
template <>
const RecordType& recordType<Skill>();
template <>
const RecordType& recordType<Command>();
template <>
const RecordType& recordType<Agent>();
template <>
const RecordType& recordType<AgentMemory>();
template <>
const RecordType& recordType<Plugin>();
template <>
const RecordType& recordType<Hook>();
template <>
const RecordType& recordType<MCPServer>();
template <>
const RecordType& recordType<Settings>();
template <>
const RecordType& recordType<SessionArtifact>();
template <>
const RecordType& recordType<SessionStats>();
template <>
const RecordType& recordType<Analytics>();
template <>
const RecordType& recordType<Bundle>();

template <auto M>
Slot bind(void* record) {
  using C = typename MemberOf<decltype(M)>::Class;
  using V = typename MemberOf<decltype(M)>::Value;
  V& v = static_cast<C*>(record)->*M;
  if constexpr (std::is_same_v<V, std::string>) {
    return {Kind::kText, &v};
  } else if constexpr (std::is_same_v<V, bool>) {
    return {Kind::kBool, &v};
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    return {Kind::kInteger, &v};
  } else if constexpr (std::is_same_v<V, double>) {
    return {Kind::kFloat, &v};
  } else if constexpr (std::is_same_v<V, base::Time>) {
    return {Kind::kTime, &v};
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    return {Kind::kStrings, &v};
  } else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) {
    return {Kind::kStringMap, &v};
  } else if constexpr (std::is_same_v<V, std::map<std::string, std::int64_t>>) {
    return {Kind::kIntegerMap, &v};
  } else if constexpr (std::is_same_v<V, FrontmatterMap>) {
    return {Kind::kFrontmatter, &v};
  } else if constexpr (std::is_same_v<V, JsonValue>) {
    return {Kind::kGeneric, &v};
  } else if constexpr (!std::is_void_v<typename ItemOf<V>::Item>) {
    return {Kind::kRecords, &v, &recordType<typename ItemOf<V>::Item>(), &ListOps<V>::kType};
  } else {
    return {Kind::kRecord, &v, &recordType<V>()};
  }
}

// The text member `M` given as base64.
template <auto M>
Slot bindBase64(void* record) {
  Slot s = bind<M>(record);
  s.kind = Kind::kBase64;
  return s;
}

template <auto M>
void reset(void* record) {
  using C = typename MemberOf<decltype(M)>::Class;
  static_cast<C*>(record)->*M = C{}.*M;
}

template <auto M>
constexpr Field field(std::string_view name) {
  return {name, &bind<M>, &reset<M>};
}

// The base64 form has no member of its own to reset: what it held waits in
// the record's frame until the record closes.
inline void resetNothing(void*) {}

template <auto M>
constexpr Field base64Field(std::string_view name) {
  return {name, &bindBase64<M>, &resetNothing};
}

// The fields of each record in the order in which they are decoded.

template <>
const RecordType& recordType<SourceInfo>() {
  static constexpr Field kFields[] = {
      field<&SourceInfo::Tool>("tool"),
      field<&SourceInfo::Version>("version"),
      field<&SourceInfo::Root>("root"),
      field<&SourceInfo::ReadOnly>("read_only"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Identity>() {
  static constexpr Field kFields[] = {
      field<&Identity::Name>("name"),       field<&Identity::Role>("role"),
      field<&Identity::Voice>("voice"),     field<&Identity::Mission>("mission"),
      field<&Identity::Principles>("principles"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<UserProfile>() {
  static constexpr Field kFields[] = {
      field<&UserProfile::Name>("name"),
      field<&UserProfile::Email>("email"),
      field<&UserProfile::Role>("role"),
      field<&UserProfile::Preferences>("preferences"),
      field<&UserProfile::Voice>("voice"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Instruction>() {
  static constexpr Field kFields[] = {
      field<&Instruction::ID>("id"),     field<&Instruction::Scope>("scope"),
      field<&Instruction::Title>("title"), field<&Instruction::Body>("body"),
      field<&Instruction::Source>("source"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Memory>() {
  static constexpr Field kFields[] = {
      field<&Memory::ID>("id"),
      field<&Memory::Name>("name"),
      field<&Memory::Description>("description"),
      field<&Memory::Type>("type"),
      field<&Memory::Body>("body"),
      field<&Memory::Tags>("tags"),
      field<&Memory::Confidence>("confidence"),
      field<&Memory::Source>("source"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<SkillFile>() {
  static constexpr Field kFields[] = {
      field<&SkillFile::Path>("path"),
      field<&SkillFile::Content>("content"),
      base64Field<&SkillFile::Content>("content_base64"),
      field<&SkillFile::Mode>("mode"),
  };
  static const RecordType kType{kFields, 2};
  return kType;
}

// A skill's description given again: a front matter "description" that
// referred to the one given before takes its text.
void resetSkillDescription(void* record) {
  auto& s = *static_cast<Skill*>(record);
  const auto it = s.Frontmatter.find("description");
  if (it != s.Frontmatter.end() && it->second.IsDescription) {
    it->second = FrontmatterValue(std::move(s.Description));
  }
  s.Description = std::string();
}

// A front matter read before the description refers to it only now.
void completeSkill(void* record) {
  referDescription(*static_cast<Skill*>(record));
}

template <>
const RecordType& recordType<Skill>() {
  static constexpr Field kFields[] = {
      field<&Skill::ID>("id"),
      field<&Skill::Name>("name"),
      {"description", &bind<&Skill::Description>, &resetSkillDescription},
      field<&Skill::Body>("body"),
      field<&Skill::Frontmatter>("frontmatter"),
      field<&Skill::Files>("files"),
      field<&Skill::Confidence>("confidence"),
      field<&Skill::Source>("source"),
  };
  static const RecordType kType{kFields, -1, &completeSkill};
  return kType;
}

template <>
const RecordType& recordType<Command>() {
  static constexpr Field kFields[] = {
      field<&Command::ID>("id"),
      field<&Command::Name>("name"),
      field<&Command::Body>("body"),
      field<&Command::Tools>("tools"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Agent>() {
  static constexpr Field kFields[] = {
      field<&Agent::ID>("id"),
      field<&Agent::Name>("name"),
      field<&Agent::Description>("description"),
      field<&Agent::Model>("model"),
      field<&Agent::Tools>("tools"),
      field<&Agent::SystemPrompt>("system_prompt"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<AgentMemory>() {
  static constexpr Field kFields[] = {
      field<&AgentMemory::ID>("id"),
      field<&AgentMemory::Agent>("agent"),
      field<&AgentMemory::Path>("path"),
      field<&AgentMemory::Content>("content"),
      base64Field<&AgentMemory::Content>("content_base64"),
      field<&AgentMemory::Mode>("mode"),
      field<&AgentMemory::Source>("source"),
  };
  static const RecordType kType{kFields, 4};
  return kType;
}

template <>
const RecordType& recordType<Plugin>() {
  static constexpr Field kFields[] = {
      field<&Plugin::ID>("id"),
      field<&Plugin::Name>("name"),
      field<&Plugin::Marketplace>("marketplace"),
      field<&Plugin::Description>("description"),
      field<&Plugin::Version>("version"),
      field<&Plugin::Enabled>("enabled"),
      field<&Plugin::Manifest>("manifest"),
      field<&Plugin::Files>("files"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Hook>() {
  static constexpr Field kFields[] = {
      field<&Hook::ID>("id"),
      field<&Hook::Name>("name"),
      field<&Hook::Event>("event"),
      field<&Hook::Language>("language"),
      field<&Hook::Body>("body"),
      field<&Hook::Matcher>("matcher"),
      field<&Hook::Kestrove>("kestrove"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<MCPServer>() {
  static constexpr Field kFields[] = {
      field<&MCPServer::ID>("id"),
      field<&MCPServer::Name>("name"),
      field<&MCPServer::Command>("command"),
      field<&MCPServer::Args>("args"),
      field<&MCPServer::URL>("url"),
      field<&MCPServer::Env>("env"),
      field<&MCPServer::Type>("type"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Settings>() {
  static constexpr Field kFields[] = {
      field<&Settings::DefaultModel>("default_model"),
      field<&Settings::Theme>("theme"),
      field<&Settings::Permissions>("permissions"),
      field<&Settings::Raw>("raw"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<SessionArtifact>() {
  static constexpr Field kFields[] = {
      field<&SessionArtifact::ID>("id"),
      field<&SessionArtifact::Kind>("kind"),
      field<&SessionArtifact::SourcePath>("source_path"),
      field<&SessionArtifact::RelativePath>("relative_path"),
      field<&SessionArtifact::Content>("content"),
      field<&SessionArtifact::Bytes>("bytes"),
      field<&SessionArtifact::Lines>("lines"),
      field<&SessionArtifact::ModTime>("mod_time"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<SessionStats>() {
  static constexpr Field kFields[] = {
      field<&SessionStats::Files>("files"),
      field<&SessionStats::Bytes>("bytes"),
      field<&SessionStats::Lines>("lines"),
      field<&SessionStats::ByKind>("by_kind"),
      field<&SessionStats::ByExtension>("by_extension"),
      field<&SessionStats::Earliest>("earliest"),
      field<&SessionStats::Latest>("latest"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Analytics>() {
  static constexpr Field kFields[] = {
      field<&Analytics::Sessions>("sessions"),
      field<&Analytics::SessionStats>("session_stats"),
  };
  static const RecordType kType{kFields};
  return kType;
}

template <>
const RecordType& recordType<Bundle>() {
  static constexpr Field kFields[] = {
      field<&Bundle::SchemaVersion>("schema_version"),
      field<&Bundle::ExportedAt>("exported_at"),
      field<&Bundle::Source>("source"),
      field<&Bundle::Identity>("identity"),
      field<&Bundle::User>("user"),
      field<&Bundle::Instructions>("instructions"),
      field<&Bundle::Memories>("memories"),
      field<&Bundle::Skills>("skills"),
      field<&Bundle::Commands>("commands"),
      field<&Bundle::Agents>("agents"),
      field<&Bundle::AgentMemories>("agent_memories"),
      field<&Bundle::Plugins>("plugins"),
      field<&Bundle::Hooks>("hooks"),
      field<&Bundle::MCPServers>("mcp_servers"),
      field<&Bundle::Settings>("settings"),
      field<&Bundle::Analytics>("analytics"),
      field<&Bundle::Warnings>("warnings"),
  };
  static const RecordType kType{kFields};
  return kType;
}

// One scalar event.
struct Scalar {
  json::value_t type;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsignedInteger = 0;
  double floating = 0;
  std::string* text = nullptr;
  // The string is the text `expectedString` gave for it (`text` is empty).
  bool expected = false;
};

// The name messages give a JSON type (as base::jsonTypeName does).
const char* typeName(json::value_t type) {
  switch (type) {
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::null:
      return "null";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

// The state of one member of an open record.
struct Member {
  enum class Match : std::uint8_t { kNone, kFolded, kExact };
  Match match = Match::kNone;
  std::string name;  // kFolded: the name that matched
  std::optional<Error> error;
};

// An open record, list or map.
struct Frame {
  Kind kind = Kind::kRecord;  // kRecord, kRecords, kStrings or a map kind
  void* target = nullptr;
  const RecordType* record = nullptr;
  const ListType* list = nullptr;
  // kRecord: its members, indexed like the fields, and the one whose value
  // comes next (-1: a value nobody reads).
  std::vector<Member> members;
  int current = -1;
  std::string base64;
  bool hasBase64 = false;
  // kRecords and kStrings: the error of the first item that failed; the items
  // after it are not read.
  std::optional<Error> error;
  // Maps: the value of the current key, and the errors by key (the first in
  // key order fails the map).
  const std::string* key = nullptr;
  void* value = nullptr;
  std::map<std::string, Error> keyErrors;
};

class BundleReader final : public base::JsonEventsExpecting {
 public:
  explicit BundleReader(Bundle& bundle) : bundle_(bundle) {}

  // The first error of the record in field order, once the parse succeeded.
  [[nodiscard]] Status result() const {
    if (topError_) return fail(*topError_);
    return {};
  }

  bool null() override { return scalar({json::value_t::null}); }
  bool boolean(bool v) override {
    Scalar s{json::value_t::boolean};
    s.boolean = v;
    return scalar(s);
  }
  bool number_integer(number_integer_t v) override {
    Scalar s{json::value_t::number_integer};
    s.integer = v;
    return scalar(s);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s{json::value_t::number_unsigned};
    s.unsignedInteger = v;
    return scalar(s);
  }
  bool number_float(number_float_t v, const string_t&) override {
    Scalar s{json::value_t::number_float};
    s.floating = v;
    return scalar(s);
  }
  bool string(string_t& v) override {
    Scalar s{json::value_t::string};
    s.text = &v;
    s.expected = expectedRead_;
    return scalar(s);
  }
  bool binary(binary_t&) override { return true; }  // JSON text has none

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool key(string_t& name) override;
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // The value of a skill's front matter "description" is most often the
  // skill's description, read just before it.
  std::string_view expectedString() override {
    return nextDescription_ != nullptr ? std::string_view(*nextDescription_) : std::string_view();
  }
  void expectedStringRead() override { expectedRead_ = true; }

 private:
  bool scalar(const Scalar& v);
  bool open(json::value_t type);
  bool close();

  // The slot of the value that comes next; false for one nobody reads.
  bool nextSlot(Slot& slot);
  // Reads a scalar into `slot`.
  std::optional<Error> assign(const Slot& slot, const Scalar& v);
  // Files the outcome of the value just read with what holds it.
  void completeValue(std::optional<Error> error);
  void pushFrame(Kind kind, const Slot& slot);
  std::optional<Error> closeRecord(Frame& f);

  Frame& top() { return frames_[open_ - 1]; }

  [[nodiscard]] Error typeError(const char* got, Kind expected) const {
    if (path_.empty()) {
      return Error(fmt::format("json: cannot unmarshal {} into bundle of type {}", got,
                               expectedName(expected)));
    }
    return Error(fmt::format("json: cannot unmarshal {} into bundle field {} of type {}", got,
                             pathText(), expectedName(expected)));
  }
  [[nodiscard]] std::string pathText() const { return fmt::format("{}", fmt::join(path_, ".")); }

  Bundle& bundle_;
  // Open frames are frames_[0, open_); the deque keeps references to them
  // valid while more are opened, and closed ones are reused.
  std::deque<Frame> frames_;
  std::size_t open_ = 0;
  // The JSON keys of the field being read, for messages.
  std::vector<std::string_view> path_;
  // Containers open inside a value nobody reads.
  std::size_t skip_ = 0;
  // A generic value being built, and its builder.
  std::optional<base::JsonDomBuilder> generic_;
  // The description of the skill whose front matter's "description" is the
  // next value, and whether the string just read was found to be it.
  const std::string* nextDescription_ = nullptr;
  bool expectedRead_ = false;
  bool topDone_ = false;
  std::optional<Error> topError_;
};

bool BundleReader::nextSlot(Slot& slot) {
  if (open_ == 0) {
    if (topDone_) return false;
    slot = {Kind::kRecord, &bundle_, &recordType<Bundle>()};
    return true;
  }
  Frame& f = top();
  switch (f.kind) {
    case Kind::kRecord:
      if (f.current < 0) return false;
      slot = f.record->fields[static_cast<std::size_t>(f.current)].bind(f.target);
      return true;
    case Kind::kRecords:
      if (f.error) return false;
      slot = {Kind::kRecord, f.list->append(f.target), f.record};
      return true;
    case Kind::kStrings:
      if (f.error) return false;
      slot = {Kind::kText, &static_cast<std::vector<std::string>*>(f.target)->emplace_back()};
      return true;
    case Kind::kStringMap:
      slot = {Kind::kText, f.value};
      return true;
    case Kind::kIntegerMap:
      slot = {Kind::kInteger, f.value};
      return true;
    case Kind::kFrontmatter:
      slot = {Kind::kFrontmatterValue, f.value};
      return true;
    default:
      return false;
  }
}

std::optional<Error> BundleReader::assign(const Slot& slot, const Scalar& v) {
  using T = json::value_t;
  if (v.type == T::null) return std::nullopt;  // leaves the field empty
  const bool number =
      v.type == T::number_integer || v.type == T::number_unsigned || v.type == T::number_float;
  switch (slot.kind) {
    case Kind::kText:
      if (v.type != T::string) break;
      *static_cast<std::string*>(slot.target) = std::move(*v.text);
      return std::nullopt;
    case Kind::kFrontmatterValue:
      if (v.type != T::string) break;
      if (v.expected) {
        *static_cast<FrontmatterValue*>(slot.target) = FrontmatterValue::description();
      } else {
        static_cast<FrontmatterValue*>(slot.target)->Text = std::move(*v.text);
      }
      return std::nullopt;
    case Kind::kBase64:
      if (v.type != T::string) break;
      top().base64 = std::move(*v.text);
      top().hasBase64 = true;
      return std::nullopt;
    case Kind::kBool:
      if (v.type != T::boolean) break;
      *static_cast<bool*>(slot.target) = v.boolean;
      return std::nullopt;
    case Kind::kInteger:
      // An integer written without fraction or exponent, within 64 bits.
      if (v.type == T::number_integer) {
        *static_cast<std::int64_t*>(slot.target) = v.integer;
        return std::nullopt;
      }
      if (v.type == T::number_unsigned &&
          v.unsignedInteger <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        *static_cast<std::int64_t*>(slot.target) = static_cast<std::int64_t>(v.unsignedInteger);
        return std::nullopt;
      }
      break;
    case Kind::kFloat:
      if (!number) break;
      *static_cast<double*>(slot.target) =
          v.type == T::number_float      ? v.floating
          : v.type == T::number_integer ? static_cast<double>(v.integer)
                                        : static_cast<double>(v.unsignedInteger);
      return std::nullopt;
    case Kind::kTime: {
      if (v.type != T::string) break;
      auto t = base::parseRFC3339(*v.text);
      if (!t) return t.error().wrap(fmt::format("json: bundle field {}", pathText()));
      *static_cast<base::Time*>(slot.target) = *t;
      return std::nullopt;
    }
    default:
      break;
  }
  return typeError(typeName(v.type), slot.kind);
}

void BundleReader::completeValue(std::optional<Error> error) {
  if (open_ == 0) {
    topDone_ = true;
    topError_ = std::move(error);
    return;
  }
  Frame& f = top();
  switch (f.kind) {
    case Kind::kRecord:
      if (error) f.members[static_cast<std::size_t>(f.current)].error = std::move(error);
      f.current = -1;
      path_.pop_back();
      break;
    case Kind::kRecords:
    case Kind::kStrings:
      if (error && !f.error) f.error = std::move(error);
      break;
    default:  // maps
      if (error) f.keyErrors.insert_or_assign(*f.key, std::move(*error));
      break;
  }
}

bool BundleReader::scalar(const Scalar& v) {
  nextDescription_ = nullptr;
  expectedRead_ = false;
  if (skip_ > 0) return true;
  if (generic_) {
    // Every number of a generic value is held as a double.
    switch (v.type) {
      case json::value_t::null:
        generic_->null();
        break;
      case json::value_t::boolean:
        generic_->boolean(v.boolean);
        break;
      case json::value_t::number_integer:
        generic_->number_float(static_cast<double>(v.integer), {});
        break;
      case json::value_t::number_unsigned:
        generic_->number_float(static_cast<double>(v.unsignedInteger), {});
        break;
      case json::value_t::number_float:
        generic_->number_float(v.floating, {});
        break;
      default:
        generic_->string(*v.text);
        break;
    }
    return true;
  }
  Slot slot{};
  if (!nextSlot(slot)) return true;
  completeValue(assign(slot, v));
  return true;
}

void BundleReader::pushFrame(Kind kind, const Slot& slot) {
  if (open_ == frames_.size()) frames_.emplace_back();
  Frame& f = frames_[open_++];
  f.kind = kind;
  f.target = slot.target;
  f.record = slot.record;
  f.list = slot.list;
  f.error.reset();
  if (kind == Kind::kRecord) {
    f.members.assign(slot.record->fields.size(), Member{});
    f.current = -1;
    f.base64.clear();
    f.hasBase64 = false;
  } else if (kind == Kind::kStringMap || kind == Kind::kIntegerMap ||
             kind == Kind::kFrontmatter) {
    f.key = nullptr;
    f.value = nullptr;
    f.keyErrors.clear();
  }
}

bool BundleReader::open(json::value_t type) {
  nextDescription_ = nullptr;
  const bool object = type == json::value_t::object;
  if (skip_ > 0) {
    ++skip_;
    return true;
  }
  if (generic_) {
    if (object) {
      generic_->start_object(0);
    } else {
      generic_->start_array(0);
    }
    return true;
  }
  Slot slot{};
  if (!nextSlot(slot)) {
    skip_ = 1;
    return true;
  }
  switch (slot.kind) {
    case Kind::kRecord:
    case Kind::kStringMap:
    case Kind::kIntegerMap:
    case Kind::kFrontmatter:
      if (!object) break;
      pushFrame(slot.kind, slot);
      return true;
    case Kind::kFrontmatterValue:
      // A YAML map or list, built as generic JSON in the value's `Yaml`.
      generic_.emplace(static_cast<FrontmatterValue*>(slot.target)->Yaml);
      if (object) {
        generic_->start_object(0);
      } else {
        generic_->start_array(0);
      }
      return true;
    case Kind::kGeneric:
      if (!object) break;
      generic_.emplace(*static_cast<JsonValue*>(slot.target));
      generic_->start_object(0);
      return true;
    case Kind::kStrings:
      if (object) break;
      pushFrame(Kind::kStrings, slot);
      return true;
    case Kind::kRecords:
      if (object) break;
      slot.list->fill(slot.target);
      pushFrame(Kind::kRecords, slot);
      return true;
    default:
      break;
  }
  completeValue(typeError(typeName(type), slot.kind));
  skip_ = 1;
  return true;
}

bool BundleReader::key(string_t& name) {
  nextDescription_ = nullptr;
  expectedRead_ = false;
  if (skip_ > 0) return true;
  if (generic_) {
    generic_->key(name);
    return true;
  }
  Frame& f = top();
  if (f.kind != Kind::kRecord) {
    // A map: a key given twice counts with its last value.
    void* value = nullptr;
    if (f.kind == Kind::kStringMap) {
      auto& m = *static_cast<std::map<std::string, std::string>*>(f.target);
      auto [it, fresh] = m.try_emplace(std::move(name));
      if (!fresh) it->second.clear();
      f.key = &it->first;
      value = &it->second;
    } else if (f.kind == Kind::kFrontmatter) {
      auto& m = *static_cast<FrontmatterMap*>(f.target);
      auto [it, fresh] = m.try_emplace(std::move(name));
      if (!fresh) it->second = FrontmatterValue();
      f.key = &it->first;
      value = &it->second;
      assert(open_ >= 2);  // a map is always some record's member
      const Frame& owner = frames_[open_ - 2];
      if (it->first == "description" && owner.record == &recordType<Skill>()) {
        nextDescription_ = &static_cast<const Skill*>(owner.target)->Description;
      }
    } else {
      auto& m = *static_cast<std::map<std::string, std::int64_t>*>(f.target);
      auto [it, fresh] = m.try_emplace(std::move(name));
      it->second = 0;
      f.key = &it->first;
      value = &it->second;
    }
    f.value = value;
    if (!f.keyErrors.empty()) f.keyErrors.erase(*f.key);
    return true;
  }
  const auto fields = f.record->fields;
  std::size_t index = fields.size();
  bool exact = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name) {
      index = i;
      exact = true;
      break;
    }
  }
  if (!exact) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (base::equalFold(name, fields[i].name)) {
        index = i;
        break;
      }
    }
  }
  f.current = -1;
  if (index == fields.size()) return true;  // unknown members are ignored
  Member& m = f.members[index];
  // The exact name wins; among names that match without case, the smallest,
  // and of one name given twice, the last value.
  bool take = true;
  if (!exact) {
    take = m.match == Member::Match::kNone ||
           (m.match == Member::Match::kFolded && name <= m.name);
  }
  if (!take) return true;
  if (m.match != Member::Match::kNone) fields[index].reset(f.target);
  if (static_cast<int>(index) == f.record->base64) {
    f.base64.clear();
    f.hasBase64 = false;
  }
  m.match = exact ? Member::Match::kExact : Member::Match::kFolded;
  if (!exact) m.name = name;
  m.error.reset();
  f.current = static_cast<int>(index);
  path_.push_back(fields[index].name);
  return true;
}

std::optional<Error> BundleReader::closeRecord(Frame& f) {
  if (f.hasBase64) {
    // A record with both would leave it open which bytes are the file's.
    const auto index = static_cast<std::size_t>(f.record->base64);
    auto& content = *static_cast<std::string*>(f.record->fields[index].bind(f.target).target);
    const std::string at =
        path_.empty() ? std::string("content_base64") : pathText() + ".content_base64";
    if (!content.empty()) {
      f.members[index].error =
          Error(fmt::format("json: bundle field {}: given beside a non-empty content", at));
    } else if (auto bytes = base::decodeBase64(f.base64); !bytes) {
      f.members[index].error = bytes.error().wrap(fmt::format("json: bundle field {}", at));
    } else {
      content = std::move(*bytes);
    }
    f.base64 = std::string();
  }
  if (f.record->complete != nullptr) f.record->complete(f.target);
  for (Member& m : f.members) {
    if (m.error) return std::move(m.error);
  }
  return std::nullopt;
}

bool BundleReader::close() {
  nextDescription_ = nullptr;
  if (skip_ > 0) {
    --skip_;
    return true;
  }
  if (generic_) {
    if (generic_->depth() == 1) {
      generic_.reset();
      completeValue(std::nullopt);
    } else {
      generic_->end_object();  // closes arrays alike
    }
    return true;
  }
  Frame& f = top();
  std::optional<Error> error;
  switch (f.kind) {
    case Kind::kRecord:
      error = closeRecord(f);
      break;
    case Kind::kRecords:
    case Kind::kStrings:
      error = std::move(f.error);
      break;
    default:
      if (!f.keyErrors.empty()) error = std::move(f.keyErrors.begin()->second);
      break;
  }
  --open_;
  completeValue(std::move(error));
  return true;
}

}  // namespace

Result<Bundle> decodeBundle(std::string_view text) {
  Bundle b;
  BundleReader reader(b);
  TRY(base::parseJsonEvents(text, reader));
  TRY(reader.result());
  return b;
}

Result<Bundle> decodeBundleSource(const base::JsonSource& source, std::size_t inputBytes) {
  Bundle b;
  BundleReader reader(b);
  TRY(base::parseJsonEvents(source, reader, inputBytes));
  TRY(reader.result());
  return b;
}

Result<Bundle> decodeBundleFile(const std::string& path) {
  Bundle b;
  BundleReader reader(b);
  TRY(base::parseJsonFile(path, reader));
  TRY(reader.result());
  return b;
}

}  // namespace ostrivel::schema
