#include "writer/core_rule.hpp"

#include <optional>

#include "base/strings.hpp"
#include "layout/identity.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

void appendTrimmed(std::string& out, std::string_view text) {
  out += base::trimSpace(text);
}

// What follows `identity` in the body of an own core rule read back; ""
// when the identity is all it holds; nullopt for any other instruction.
std::optional<std::string_view> ownCoreRest(const schema::Instruction& in,
                                            std::string_view coreTitle, std::string_view identity) {
  if (in.Title != coreTitle) return std::nullopt;
  const std::string_view body = in.Body;
  if (body.starts_with(identity)) return body.substr(identity.size());
  // The reader trims the rule, so an identity alone lost its last blank line.
  if (base::trimSpace(body) == base::trimSpace(identity)) return std::string_view();
  return std::nullopt;
}

}  // namespace

std::string coreRuleIdentity(const schema::Bundle& b) {
  std::string out;
  const auto section = [&out](std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    out += "# ";
    out += heading;
    out += "\n\n";
    appendTrimmed(out, text);
    out += "\n\n";
  };
  section(layout::kMissionHeading, b.Identity.Mission);
  section(layout::kVoiceHeading, b.Identity.Voice);
  if (!b.Identity.Principles.empty()) {
    out += "# ";
    out += layout::kPrinciplesHeading;
    out += "\n\n";
    for (const std::string& p : b.Identity.Principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  section(layout::kUserVoiceHeading, b.User.Voice);
  return out;
}

std::string coreRuleText(const schema::Bundle& b, std::string_view coreTitle) {
  const std::string identity = coreRuleIdentity(b);
  std::string out = identity;
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    if (const auto rest = ownCoreRest(in, coreTitle, identity)) {
      if (base::trimSpace(*rest).empty()) continue;
      appendTrimmed(out, *rest);
      out += "\n\n";
      continue;
    }
    // A heading is one line: a title with a line break must not open a
    // section of its own (a "# Mission" the reader would distil).
    const std::string title = singleLine(in.Title);
    out += "# ";
    out += title.empty() ? std::string_view("Instructions") : std::string_view(title);
    out += "\n\n";
    appendTrimmed(out, in.Body);
    out += "\n\n";
  }
  return out;
}

}  // namespace ostrivel::writer
