#pragma once

// The place of the first-run skill (skills/0-kestrove-init) of the writers
// whose first-run file is a skill, where a skill of the bundle whose name
// slugs to "0-kestrove-init" goes too.

#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::writer {

// Whether `s` is the first-run skill of an earlier import read back, alone
// in its directory and with the text `initText` (`layout::InitMarkdown` of
// the writer's tool) as its body. Such a skill is the program's own and is
// not written: the first-run skill this write places stands for it.
[[nodiscard]] bool isOwnInitSkill(const schema::Skill& s, std::string_view initText);

// The first skill of `b` that is the user's (not `isOwnInitSkill`) and goes
// where the first-run skill goes, skills/<slug of its name>; null when there
// is none. One file has one writer: the user's skill is written there, and
// the first-run skill is not (see `initSkillDisplacedLimitation`).
[[nodiscard]] const schema::Skill* skillAtInitPlace(const schema::Bundle& b,
                                                    std::string_view initText);

// The manifest's phrases of a writer whose first-run skill's text is
// `initText`: for our own first-run skill read back, whose check names the
// first-run file this write puts in its place, a phrase of that file; the
// usual phrase for any other skill. `initText` must outlive the result.
[[nodiscard]] manifest::SkillPhrase ownInitSkillPhrase(std::string_view initText);

// The manifest's word that the first-run skill was not written because the
// bundle's skill `s` takes its place.
[[nodiscard]] std::string initSkillDisplacedLimitation(const schema::Skill& s);

}  // namespace ostrivel::writer
