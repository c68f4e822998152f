#pragma once

// The bundle's JSON file form: members in field order, maps and generic
// objects sorted by key, lists that are always written as null when never
// filled, times in RFC 3339, no trailing newline. A carried file (skill,
// plugin and agent-memory files) whose bytes are not valid UTF-8 is written
// with an empty "content" and its bytes in "content_base64", and read back to
// the same bytes.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::base {
class TextSink;
}

namespace ostrivel::schema {

// Encodes `b` two-space indented, or with no white space when `indent` is
// false. Fails, returning no text, for a time outside the years 0..9999, a
// non-finite floating value, a session artifact whose bytes were left on
// disk (`ContentPath` set), or a memory, command, skill or agent whose body
// (system prompt) was left on disk (`BodyPath` set; by either function: "json: encoding body: the body of
// <id> was left in <path> and not loaded").
[[nodiscard]] Result<std::string> encodeBundle(const Bundle& b, bool indent = true);

// Encodes `b` as `encodeBundle` does into the buffer of `sink`, handing it on
// as it fills, so the text is never held whole; the caller finishes the sink.
// A session artifact whose bytes were left on disk has the first `Bytes`
// bytes of `ContentPath` streamed into its "content" (a file grown since it
// was counted is cut there, one that shrank gives what it still holds), and
// its "bytes" and "lines", and the statistics' sums, describe what was
// written. A skill or plugin file whose bytes were left on disk
// (`SkillFile::ContentPath`) is read as it is encoded, by either function.
// A value that cannot be encoded fails before any text is produced; after
// that, only a session or carried file that cannot be opened or read ("open
// <path>: ...", "read <path>: ...") or the sink's delivery fails, leaving
// what was handed on.
[[nodiscard]] Status encodeBundleTo(base::TextSink& sink, const Bundle& b, bool indent = true);

// Decodes a bundle file into a new bundle. The schema id is not checked;
// unknown members are ignored; member names match exactly, else without
// regard to letter case; null leaves a field empty and [] gives a filled empty
// list. A syntax error, data after the value or a member of the wrong JSON
// type fails the whole read, and so does a "content_base64" that is not
// canonical base64 or stands beside a non-empty "content"; messages name the
// field, never the input's text. Reads straight into the record from the
// parse events; of the text only the string being read is held besides.
[[nodiscard]] Result<Bundle> decodeBundle(std::string_view text);

// `decodeBundle` of the file at `path`, read in pieces. Errors also "open
// <path>: ..." and "read <path>: ...".
[[nodiscard]] Result<Bundle> decodeBundleFile(const std::string& path);

// `decodeBundle` of the text `source` hands over in pieces (`inputBytes`, when
// not 0, its length); its errors are returned as they stand.
[[nodiscard]] Result<Bundle> decodeBundleSource(const base::JsonSource& source,
                                                std::size_t inputBytes = 0);

// `decodeBundle` of a value already parsed (as `base::parseJson` reads it),
// with the same results and errors; for bundles that arrive inside other JSON.
[[nodiscard]] Result<Bundle> decodeBundleValue(JsonValue value);

}  // namespace ostrivel::schema
