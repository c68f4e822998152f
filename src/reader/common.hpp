#pragma once

// Small helpers that several readers share.

#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "schema/bundle.hpp"

namespace ostrivel::reader {

// The first non-empty text of `texts`, else "".
[[nodiscard]] std::string firstNonEmpty(std::initializer_list<std::string_view> texts);

// The string member `key` of `obj`, or "" when it is missing, not a string
// or `obj` is not an object.
[[nodiscard]] std::string stringMember(const nlohmann::json& obj, std::string_view key);

// Whether `content` holds a NUL byte in its first 4096 bytes.
[[nodiscard]] bool looksBinary(std::string_view content);

// "exec" when any of the three execute bits of `mode` is set, else "".
[[nodiscard]] std::string modeString(std::uint32_t mode);

// The type and name of a memory filed as "<type>-<name>" (a memory rule's
// stem after its "mem-"): the type is the first of "user", "feedback",
// "project", "reference" that `rest` begins with followed by "-", and the
// name what follows that "-"; when none fits, the type is "user" and the
// name the whole of `rest` ("team-notes" gives "user" and "team-notes").
struct TypedMemoryName {
  std::string_view type;
  std::string_view name;
};
[[nodiscard]] TypedMemoryName splitTypedMemoryName(std::string_view rest);

// The skill that the main file (SKILL.md) of the skill directory `dirName`
// describes with `text`: ID "skill-" + `dirName`, the name from the front
// matter's "name" (else `dirName`), its "description", every field of it, and
// the body after it, read by `splitYamlFrontmatter`. No files: the reader
// walks the directory for them.
[[nodiscard]] schema::Skill skillOfMainFile(std::string_view dirName, std::string_view text);
// The same of a text the caller gives up: the body is cut from it in place,
// so a SKILL.md of a hundred megabytes is never held twice.
[[nodiscard]] schema::Skill skillOfMainFile(std::string_view dirName, std::string&& text);

}  // namespace ostrivel::reader
