#include "writer/core_rule.hpp"

#include "base/strings.hpp"
#include "layout/identity.hpp"
#include "layout/main_frame.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

std::string trimmedIdentitySections(const schema::Bundle& b, std::string_view lead,
                                    bool withUserVoice) {
  return layout::identitySections(
      lead, base::trimSpace(b.Identity.Mission), base::trimSpace(b.Identity.Voice),
      b.Identity.Principles, withUserVoice ? base::trimSpace(b.User.Voice) : std::string_view());
}

std::string coreRuleIdentity(const schema::Bundle& b) {
  return trimmedIdentitySections(b, "# ");
}

std::string coreRuleText(const schema::Bundle& b) {
  std::string out = coreRuleIdentity(b);
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    // A heading is one line: a title with a line break must not open a
    // section of its own (a "# Mission" the reader would distil).
    const std::string title = singleLine(in.Title);
    out += "# ";
    out += title.empty() ? layout::kCoreRuleUntitled : std::string_view(title);
    out += "\n\n";
    out += base::trimSpace(in.Body);
    out += "\n\n";
  }
  return out;
}

}  // namespace ostrivel::writer
