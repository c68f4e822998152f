#include "writer/init_skill.hpp"

#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/firstrun.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using layout::kInitSkillDir;

bool isOwnInitSkill(const schema::Skill& s, std::string_view initText) {
  static const std::string kID = "skill-" + base::baseName(kInitSkillDir);
  // Readers keep the body of a skill in the first-run skill's directory in
  // memory; one left on disk is nobody's text of ours.
  if (s.ID != kID || !s.Files.empty() || !s.BodyPath.empty()) return false;
  return base::trimSpace(s.Body) == base::trimSpace(initText);
}

const schema::Skill* skillAtInitPlace(const schema::Bundle& b, std::string_view initText) {
  static const std::string kSlug = base::baseName(kInitSkillDir);
  // The skills themselves, not an iterator's copy: the pointer outlives the walk.
  for (const schema::Skill& s : b.Skills.items()) {
    if (safeSlug(s.Name) == kSlug && !isOwnInitSkill(s, initText)) return &s;
  }
  return nullptr;
}

manifest::SkillPhrase ownInitSkillPhrase(std::string_view initText) {
  return [initText](const schema::Skill& s) -> std::optional<std::string> {
    if (!isOwnInitSkill(s, initText)) return std::nullopt;
    return manifest::recallPhrase(initText);
  };
}

std::string initSkillDisplacedLimitation(const schema::Skill& s) {
  std::string out = "The first-run verification skill was not written: the bundle's own skill ";
  out += base::quote(s.Name);
  out += " takes its place, ";
  out += kInitSkillDir;
  out += "/SKILL.md. Check the import with `ostrivel verify` instead.";
  return out;
}

}  // namespace ostrivel::writer
