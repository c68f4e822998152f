#include "writer/core_rule.hpp"

#include <utility>

#include "base/strings.hpp"
#include "layout/identity.hpp"
#include "layout/main_frame.hpp"
#include "writer/pieces.hpp"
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

bool hasGlobalInstruction(const schema::Bundle& b) {
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope == "global") return true;
  }
  return false;
}

bool hasCoreRule(const schema::Bundle& b) {
  return hasGlobalInstruction(b) || !coreRuleIdentity(b).empty();
}

Status putInstructionSections(base::TextSink& sink, const schema::Bundle& b, std::string_view lead,
                              std::string_view untitled) {
  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != "global") continue;
    // A heading is one line: a title with a line break must not open a
    // section of its own (a "# Mission" the reader would distil).
    const std::string title = singleLine(in.Title);
    std::string& out = sink.buffer();
    out += lead;
    out += title.empty() ? untitled : std::string_view(title);
    out += "\n\n";
    TRY(putInstructionBody(sink, base::trimSpace(in.Body)));
    sink.buffer() += "\n\n";
  }
  return {};
}

Status produceCoreRule(base::TextSink& sink, const schema::Bundle& b) {
  TRY(putText(sink, coreRuleIdentity(b)));
  return putInstructionSections(sink, b, "# ", layout::kCoreRuleUntitled);
}

std::string coreRuleText(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceCoreRule(sink, b); });
  return text ? std::move(*text) : std::string();
}

Result<bool> writeCoreRule(TargetRoot& target, std::string_view rel, const schema::Bundle& b) {
  return writeStreamWithPolicy(target, rel,
                               [&b](base::TextSink& sink) { return produceCoreRule(sink, b); });
}

}  // namespace ostrivel::writer
