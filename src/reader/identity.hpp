#pragma once

// Identity distillation: lifts the agent persona and the user's voice and name
// out of ordinary instruction text and memories. The headings recognised here
// are the ones the writers emit (layout/identity.hpp), so a written harness
// reads back to the same identity.

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/identity.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// The headings recognised, for the readers.
using layout::kMissionHeading;
using layout::kPrinciplesHeading;
using layout::kRulePrefix;
using layout::kUserVoiceHeading;
using layout::kVoiceHeading;

// The item sections of a main file of ours in the body of
// `bundle.Instructions[index]`: `[begin, end)`, `begin` at the start of a line.
struct ItemSections {
  std::size_t index = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Fills `Identity.Mission`, `Identity.Voice`, `Identity.Principles`,
// `User.Voice` and `User.Name` of `bundle`, each only while it is still empty:
// first from the instructions of scope "global" in bundle order (the first
// one that yields a non-empty value wins; a project rule's or a prompt's
// sections are that text's own), then from the memories of type "user" or with
// "voice" in the lower-cased name (such a memory's whole body is the user's
// voice; the user's name comes from `extractName`). Never clears a field and
// never touches the other identity and user fields. The item sections
// `items` names are left unread: their headings are the items' own.
void distillIdentity(schema::Bundle& bundle, std::span<const ItemSections> items = {});

// What `distillIdentity` would fill in a copy of `bundle` with an empty
// identity and user profile whose first instruction's body were the text made
// of `firstBody`, pieces laid end to end (each but the last empty or ending in
// a line feed); the text is read where it lies. `bundle` holds an instruction.
[[nodiscard]] std::pair<schema::Identity, schema::UserProfile> distillIdentityWithFirstBody(
    const schema::Bundle& bundle, std::span<const std::string_view> firstBody);

// The lines under the first "## <heading>..." or "# <heading>..." line (a
// case-sensitive prefix test on the trimmed line) up to the first line that,
// trimmed, is "---" or "***" or begins with "#". The lines are joined as they
// stand and the result is trimmed; "" when there is no such section.
[[nodiscard]] std::string extractSection(std::string_view text, std::string_view heading);

// The principles of `text`, in order of appearance: every "### Rule ..." line
// (kept from "Rule " on) and every "- " item while inside a "# Principles" or
// "## Principles" list, which a "# " or "## " heading ends. A principle whose
// `normalizePrinciple` key was already seen is dropped.
[[nodiscard]] std::vector<std::string> extractRules(std::string_view text);

// The comparison key of a principle: trimmed and lower-cased, with a leading
// "rule <digits>" followed by " ", "." or ":" removed ("Rule 12: Be kind" and
// "be kind" share the key "be kind").
[[nodiscard]] std::string normalizePrinciple(std::string_view text);

// A name introduced by "called ", "named ", "name is " or "i am " (tried in
// that order, ASCII case ignored, only the first occurrence of each and never
// one at the very first byte): the text after the phrase up to the first
// blank, ".", ",", ";" or line feed when that comes 1 to 39 bytes on, without
// leading and trailing `"` and `'`. "" when no phrase gives one.
[[nodiscard]] std::string extractName(std::string_view text);

}  // namespace ostrivel::reader
