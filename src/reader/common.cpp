#include "reader/common.hpp"

#include <array>
#include <utility>

#include "reader/frontmatter.hpp"

namespace ostrivel::reader {

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts) {
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string stringMember(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return {};
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool looksBinary(std::string_view content) {
  return content.substr(0, 4096).find('\0') != std::string_view::npos;
}

std::string modeString(std::uint32_t mode) {
  return (mode & 0111) != 0 ? "exec" : "";
}

TypedMemoryName splitTypedMemoryName(std::string_view rest) {
  static constexpr std::array<std::string_view, 4> kTypes = {"user", "feedback", "project",
                                                             "reference"};
  for (const std::string_view type : kTypes) {
    if (rest.size() > type.size() && rest.starts_with(type) && rest[type.size()] == '-') {
      return {type, rest.substr(type.size() + 1)};
    }
  }
  return {kTypes[0], rest};
}

namespace {

schema::Skill skillOf(std::string_view dirName, Frontmatter fm) {
  schema::Skill skill;
  skill.ID = "skill-" + std::string(dirName);
  skill.Name = firstNonEmpty({frontmatterField(fm, "name"), dirName});
  skill.Body = std::move(fm.body);
  takeSkillFrontmatter(std::move(fm), skill);
  return skill;
}

}  // namespace

schema::Skill skillOfMainFile(std::string_view dirName, std::string_view text) {
  return skillOf(dirName, splitYamlFrontmatter(text));
}

schema::Skill skillOfMainFile(std::string_view dirName, std::string&& text) {
  return skillOf(dirName, splitYamlFrontmatterInPlace(std::move(text)));
}

}  // namespace ostrivel::reader
