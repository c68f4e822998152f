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
// message. `parseJsonEvents` reads by the same rules, from a text or from a
// source in pieces, into the caller's own record instead of a document.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::base {

class TextSink;

// Appends `s` as a JSON string literal, quotes included.
void appendJsonString(std::string& out, std::string_view s);

// One JSON string literal whose text arrives in pieces, appended to `out`
// exactly as `appendJsonString` writes the whole text: a UTF-8 sequence split
// between two pieces is written as the character it forms, and each byte that
// is not valid UTF-8 as \ufffd. The opening quote is written on construction,
// the closing one by `finish`, which must be called once. `out` may be
// emptied between calls (a sink that handed its buffer on); at most three
// bytes of an unfinished sequence are held back.
class JsonStringStream {
 public:
  explicit JsonStringStream(std::string& out);
  void append(std::string_view piece);
  void finish();

  // Line feeds in the text given so far, counted as it is escaped.
  [[nodiscard]] std::int64_t lineFeeds() const { return lineFeeds_; }

 private:
  std::string& out_;
  char held_[4] = {};
  std::size_t heldLen_ = 0;
  std::int64_t lineFeeds_ = 0;
};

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
  // Writes into the buffer of `sink`; a long string is escaped piece by piece
  // with the buffer handed on between pieces, so it is never held whole a
  // second time. A failed delivery stays with the sink, whose next call
  // reports it.
  explicit JsonWriter(TextSink& sink, bool indent = true);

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
  // Starts a string value whose text is given to the returned stream in
  // pieces; the stream is finished before the next call on the writer.
  [[nodiscard]] JsonStringStream stringStream();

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
  TextSink* sink_ = nullptr;
  bool indent_;
  bool afterKey_ = false;
  std::vector<Level> levels_;
};

// Deepest nesting of arrays and objects within one value that
// `encodeJsonValue` writes indented. Indentation grows with depth, so a value
// nested as deep as the reader accepts would come out thousands of times its
// size (10,000 levels in 50 KB give 200 MB); a deeper value is refused
// instead. Compact output grows with the value alone and has no such bound.
inline constexpr std::size_t kMaxIndentedJsonDepth = 64;

// The deepest nesting of arrays and objects in `value`: 0 for a scalar, 1 for
// an array or object holding only scalars. Iterative, so any depth the reader
// accepts is measured without exhausting the stack.
[[nodiscard]] std::size_t jsonDepth(const nlohmann::json& value);

// Writes a generic JSON value: object members sorted by key in byte order,
// every number as a floating value (integers converted to double first).
// Fails for a non-finite number and, in an indented writer, for a value
// nested deeper than `kMaxIndentedJsonDepth` ("value nested deeper than 64
// levels"); what was written before the failure stays in the writer's
// string, so callers discard it.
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

// The events of a parse (nlohmann's SAX interface), for a reader that fills
// its own record instead of a document. Strings may be moved out of the
// arguments. Its parse_error is never called: the parse itself reports.
using JsonEvents = nlohmann::json_sax<nlohmann::json>;

// Parse events for a receiver that may know a string before it is read, as
// when a file gives one text twice: as each string (a key or a value)
// begins, `parseJsonEvents` and `parseJsonFile` ask `expectedString`, and
// when that gives a text that the string turns out to be exactly, they call
// `expectedStringRead` and the string's event gets an empty string in its
// place. The text is then never held a second time.
class JsonEventsExpecting : public JsonEvents {
 public:
  // The text the string that begins now may be, "" for none; it stays
  // unchanged until the string's event.
  virtual std::string_view expectedString() = 0;
  // The string being read is the text `expectedString` gave; its event comes
  // next.
  virtual void expectedStringRead() = 0;
};

// Builds a document from parse events, moving each string out of the parser
// (strings can be hundreds of megabytes); what `parseJson` uses. Values can
// also be fed to it directly, one at a time.
class JsonDomBuilder : public JsonEvents {
 public:
  using json = nlohmann::json;

  explicit JsonDomBuilder(json& root) : root_(root) {}

  bool null() override;
  bool boolean(bool v) override;
  bool number_integer(number_integer_t v) override;
  bool number_unsigned(number_unsigned_t v) override;
  bool number_float(number_float_t v, const string_t&) override;
  bool string(string_t& v) override;
  bool binary(binary_t& v) override;
  bool start_object(std::size_t) override;
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override;

  // Objects and arrays opened and not yet closed.
  [[nodiscard]] std::size_t depth() const { return stack_.size(); }

 private:
  // Places `v` as the root, the next array element or the pending member.
  json* place(json&& v);
  bool add(json&& v) {
    place(std::move(v));
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  json* pendingMember_ = nullptr;
};

// Supplies JSON text in pieces: copies up to `n` next bytes to `buf` and
// returns how many, 0 only at the end.
using JsonSource = std::function<Result<std::size_t>(char* buf, std::size_t n)>;

// Parses one JSON value by the rules of `parseJson` (the same repairs, limits
// and error texts), handing its events to `events` as they come instead of
// building a document. The text is `text`, or what `source` supplies, read
// in pieces of a fixed size, so the whole text is never held. A source's
// error is returned as it stands. Events already handed over before a
// failure stay handed over; an event that returns false ends the parse
// without an error.
[[nodiscard]] Status parseJsonEvents(std::string_view text, JsonEvents& events);
// `inputBytes`, when not 0, is how long the source's text is, so that a long
// string gets its room at once.
[[nodiscard]] Status parseJsonEvents(const JsonSource& source, JsonEvents& events,
                                     std::size_t inputBytes = 0);

// `parseJsonEvents` over the file at `path`, opened following links and read
// in pieces. Errors besides the parse's: "open <path>: ...", "read <path>:
// ..." (a directory gives "read <path>: is a directory").
[[nodiscard]] Status parseJsonFile(const std::string& path, JsonEvents& events);

// The member `key` of `object`: the exact name if present, else the first
// member whose name equals `key` under simple Unicode case folding; null when
// neither exists or `object` is not an object.
[[nodiscard]] const nlohmann::json* findMember(const nlohmann::json& object, std::string_view key);
[[nodiscard]] nlohmann::json* findMember(nlohmann::json& object, std::string_view key);

// "object", "array", "string", "number", "bool" or "null", for messages.
[[nodiscard]] const char* jsonTypeName(const nlohmann::json& value);

}  // namespace ostrivel::base
