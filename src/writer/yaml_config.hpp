#pragma once

// What the in-place edits of a user's own YAML configuration (Goose's
// config.yaml, Aider's .aider.conf.yml) share: reading the file into the
// lines and the tree the edit locates keys by, checking the edited text
// against the tree it must parse to, and planning and committing the file
// under the write policy.
//
// The edit itself is each writer's: it replaces or adds whole lines and
// keeps every other line, comment and key as it stands.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::writer {

// Whole lines of YAML text, without their line ends, as an edit puts them in.
using YamlLines = std::vector<std::string>;

// A plain, untagged null ("", "~", "null", "Null", "NULL").
[[nodiscard]] bool isYamlNull(const base::YamlNode& n);

// A block mapping with at least one pair.
[[nodiscard]] bool isBlockMapping(const base::YamlNode& n);

// The byte offset of character `column` of `line`.
[[nodiscard]] std::size_t byteOfColumn(std::string_view line, std::size_t column);

// The last line of a node's text: the line its end stands on, or the one
// before when nothing but blanks precedes the end there (a block scalar
// ends past the indentation of the line after it), never before `notBefore`.
[[nodiscard]] std::size_t lastLineOf(const base::YamlNode& n,
                                     const std::vector<std::string_view>& lines,
                                     std::size_t notBefore);

// A user's YAML file as the edit sees it.
struct YamlConfigText {
  std::string_view bom;   // a leading byte-order mark, put back in front of the edit
  std::string_view text;  // the rest
  std::vector<base::YamlNode> docs;
  std::vector<std::string_view> lines;  // of `text`, split at line feeds
  std::string_view cr;                  // "\r" when the file's lines end in CR LF

  // The top-level block mapping; null for a file without keys.
  [[nodiscard]] const base::YamlNode* root() const {
    return docs.empty() || isYamlNull(docs.front()) ? nullptr : &docs.front();
  }
};

// Parses `current` (which must outlive the result). Errors: "does not parse
// as YAML (<where and why>)", "holds more than one YAML document", "is not a
// block mapping at its top level".
[[nodiscard]] Result<YamlConfigText> parseYamlConfig(std::string_view current);

// `merged` (the edited lines of `file`) with the file's byte-order mark in
// front, once it parses to exactly `expected`: the file's tree with the
// requested keys set. Error: "the merge would not leave the file as intended".
[[nodiscard]] Result<std::string> checkedYamlMerge(const YamlConfigText& file,
                                                   const std::string& merged,
                                                   const base::YamlNode& expected);

// What one write makes of the file, decided before anything is written.
struct YamlConfigPlan {
  // false: the file goes through the write policy (strict and merge keep an
  // existing one); true: overwrite, `after` replaces the file in place.
  bool inPlace = false;
  bool existed = false;  // in place: whether the file was there when read
  std::string before;    // in place: its bytes then ("" when missing)
  std::string after;     // the text to write
};

// The plan for root-relative `rel` under the write's options. Only overwrite
// reads the file (in a dry run too): a missing one gets `fresh()`, an
// existing one `merge(its bytes)`. Errors: "refusing to write through
// symbolic link <path>" for a link at the path, "<rel> <path> is not a
// regular file", the read error, and "<rel> <path>: <merge error>; file left
// unchanged".
[[nodiscard]] Result<YamlConfigPlan> planYamlConfig(
    TargetRoot& target, std::string_view rel, const std::function<std::string()>& fresh,
    const std::function<Result<std::string>(std::string_view)>& merge);

// Writes the plan: through `writeFileWithPolicy` when not in place; else, in
// a dry run, lists the file (as kept when the edit changes nothing), and in
// a real write replaces it (mode 0644 when new, an existing file keeping its
// mode) when the edit changes something and the file still is what the plan
// read; otherwise fails with "<rel> <path> changed while the import ran; file
// left unchanged".
[[nodiscard]] Status commitYamlConfig(TargetRoot& target, std::string_view rel,
                                      const YamlConfigPlan& plan);

}  // namespace ostrivel::writer
