#include "writer/frontmatter.hpp"

#include "writer/text.hpp"

namespace ostrivel::writer {

void appendFrontmatterField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += yamlFrontmatterValue(singleLine(value));
  out += '\n';
}

std::string skillFrontmatter(const schema::Skill& s) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", s.Name);
  if (!s.Description.empty()) appendFrontmatterField(out, "description", s.Description);
  for (const auto& [key, value] : s.Frontmatter) {
    if (key == "name" || key == "description") continue;
    // A key YAML would not read back as itself is quoted like a value.
    appendFrontmatterField(out, frontmatterKey(singleLine(key)), value);
  }
  return out;
}

std::string agentFrontmatter(const schema::Agent& a) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", a.Name);
  if (!a.Description.empty()) appendFrontmatterField(out, "description", a.Description);
  if (!a.Model.empty()) appendFrontmatterField(out, "model", a.Model);
  if (!a.Tools.empty()) {
    std::string tools;
    for (const std::string& t : a.Tools) {
      if (!tools.empty()) tools += ", ";
      tools += t;
    }
    appendFrontmatterField(out, "tools", tools);
  }
  return out;
}

std::string memoryFrontmatter(const schema::Memory& m, std::string_view type) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", m.Name);
  if (!m.Description.empty()) appendFrontmatterField(out, "description", m.Description);
  appendFrontmatterField(out, "type", type);
  return out;
}

}  // namespace ostrivel::writer
