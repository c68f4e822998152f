#include "writer/core_rule.hpp"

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
  return restAfterOwnText(in.Body, identity);
}

}  // namespace

std::string trimmedIdentitySections(const schema::Bundle& b, std::string_view lead,
                                    bool withUserVoice) {
  return layout::identitySections(
      lead, base::trimSpace(b.Identity.Mission), base::trimSpace(b.Identity.Voice),
      b.Identity.Principles, withUserVoice ? base::trimSpace(b.User.Voice) : std::string_view());
}

std::optional<std::string_view> restAfterOwnText(std::string_view body, std::string_view own) {
  if (body.starts_with(own)) return body.substr(own.size());
  // The reader trims the file, so one that holds only `own` lost its last
  // blank line.
  if (base::trimSpace(body) == base::trimSpace(own)) return std::string_view();
  return std::nullopt;
}

std::string coreRuleIdentity(const schema::Bundle& b) {
  return trimmedIdentitySections(b, "# ");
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
