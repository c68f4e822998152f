#pragma once

// The program's JSON byte form and its JSON reading rules.
//
// Writing: `JsonWriter` streams one value into a string, either indented (two
// spaces per level, a blank after each colon, "{}" and "[]" for empty
// containers, no trailing newline) or compact (no white space at all). Strings
// escape quotes, backslashes, control characters, "<", ">", "&", U+2028 and
// U+2029; each byte that is not valid UTF-8 becomes the escape \ufffd.
// Floating values are written as ECMAScript's Number-to-String writes them.
//
// Reading: `parseJson` accepts exactly one JSON value of any kind. Invalid
// UTF-8 and lone surrogate escapes inside strings are read as U+FFFD. Error
// texts never quote the input, so a secret in a file cannot leak into a
// message.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

// Appends `s` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);

// Appends `x` in ECMAScript Number-to-String form: the shortest digits that
// read back to `x`, plain decimal for 1e-6 <= |x| < 1e21, else exponent form
// ("1e-7", "1.5e+21"); -0 is "0". Fails, appending nothing, for NaN and
// infinities.
[[nodiscard]] Status appendJsonNumber(std::string& out, double x);

// Streams one JSON value into `out` (appending; `out` must outlive the
// writer). Callers pair begin/end calls and give each object member a `key`
// before its value; misuse is caught by assertions only.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, bool indent = true) : out_(out), indent_(indent) {}

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // The name of the next object member; the following call writes its value.
  void key(std::string_view name);

  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void integer(std::int64_t n);
  // Fails for a non-finite `x`, writing nothing.
  [[nodiscard]] Status number(double x);
  // Writes `json`, an already encoded value, as it stands.
  void raw(std::string_view json);

  // Shorthands for a member with a plain value.
  void stringMember(std::string_view name, std::string_view s) {
    key(name);
    string(s);
  }
  void boolMember(std::string_view name, bool b) {
    key(name);
    boolean(b);
  }
  void integerMember(std::string_view name, std::int64_t n) {
    key(name);
    integer(n);
  }

  [[nodiscard]] bool indented() const { return indent_; }

 private:
  struct Level {
    bool object;
    bool empty;
  };

  // Writes what goes before a value: a comma and a line break with
  // indentation inside a container, nothing right after a key.
  void beforeValue();
  void newline(std::size_t depth);
  void open(char bracket);
  void close(char bracket);

  std::string& out_;
  bool indent_;
  bool afterKey_ = false;
  std::vector<Level> levels_;
};

// Writes a generic JSON value: object members sorted by key in byte order,
// every number as a floating value (integers converted to double first).
// Fails for a non-finite number; what was written before the failure stays
// in the writer's string, so callers discard it.
[[nodiscard]] Status encodeJsonValue(JsonWriter& w, const nlohmann::json& value);

// Encodes `value` alone, indented or compact, as `encodeJsonValue` writes it.
[[nodiscard]] Result<std::string> encodeJson(const nlohmann::json& value, bool indent = true);

// Deepest nesting of arrays and objects that `parseJson` accepts.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Parses one JSON value that fills `text` (white space around it allowed).
// Fails for a byte-order mark, a syntax error, data after the value, nesting
// deeper than `kMaxJsonDepth` or a number too large for a double. Offsets in
// error texts count the bytes read up to and including the offending one.
[[nodiscard]] Result<nlohmann::json> parseJson(std::string_view text);

// The member `key` of `object`: the exact name if present, else the first
// member whose name equals `key` under simple Unicode case folding; null when
// neither exists or `object` is not an object.
[[nodiscard]] const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key);
[[nodiscard]] nlohmann::json* findMember(nlohmann::json& object, std::string_view key);

// "object", "array", "string", "number", "bool" or "null", for messages.
[[nodiscard]] const char* jsonTypeName(const nlohmann::json& value);

}  // namespace ostrivel::base
