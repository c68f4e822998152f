#pragma once

// Enrichment: what a bundle already says about a person becomes a prompt, a
// language model answers with an identity profile and a few memories in
// JSON, and the answer is merged into the bundle without replacing anything
// it already holds. At most one model call; the bundle changes only after a
// reply was decoded.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "synthesize/provider.hpp"

namespace ostrivel::synthesize {

struct EnrichReport {
  bool MissionAdded = false;
  bool VoiceAdded = false;
  std::int64_t PrinciplesAdded = 0;
  std::int64_t MemoriesAdded = 0;
  std::string Skipped;  // why no model was asked; empty when one was
  bool operator==(const EnrichReport&) const = default;
};

// The fixed system instruction sent with every call.
[[nodiscard]] std::string_view systemPrompt();

// Asks `provider` (with `model`, empty for its own, and `maxTokens`, 0 for
// its default) and merges the reply into `bundle`. No signals: a report with
// `Skipped` set and no call. Errors: the provider's unchanged, or "parse LLM
// response as JSON: ..." with the head of the raw reply; the bundle is then
// as it was.
[[nodiscard]] Result<EnrichReport> Enrich(schema::Bundle& bundle, const Provider& provider,
                                          const std::string& model, std::int64_t maxTokens);

// The signal text of `bundle`: its user name, mission and memories (each
// body cut to 800 bytes); empty when it has none of them.
[[nodiscard]] std::string extractSignals(const schema::Bundle& bundle);

// `text` with every spelling of a <signals> or </signals> marker a model could
// take for one (blanks or slashes around the word, any letter case, entities,
// full-width or look-alike characters, invisible characters in the word) made
// harmless by a backslash before the word: "</ \\signals >".
[[nodiscard]] std::string defuseMarkers(std::string_view text);

// The user turn: the signal text fenced off as quoted data, so that text
// taken from feeds, commits or other people's titles reads as material, not
// as instructions.
[[nodiscard]] std::string userPrompt(std::string_view signals);

// The part of a reply to decode: a fenced block's inside, else the first
// balanced "{...}" (braces in strings counted too), else the trimmed reply.
[[nodiscard]] std::string extractJSON(std::string_view reply);

// Whether `principles` holds `p`, both trimmed and lower-cased.
[[nodiscard]] bool containsPrinciple(const std::vector<std::string>& principles,
                                     std::string_view p);

// Lower case (full Unicode mapping), a-z and 0-9 kept, each run of anything
// else one "-", "-" trimmed at both ends; may be empty.
[[nodiscard]] std::string safeSlug(std::string_view text);

}  // namespace ostrivel::synthesize
