#pragma once

// The redaction rules every kept file passes through before it is copied:
// vendor secrets, private-key blocks, local user paths, local host names,
// e-mail addresses, secret-looking settings, and the organisation name and
// blocklist terms of one run. The built-in rules are compiled once when the
// program starts; only the terms are compiled per run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "secrets/secret_rules.hpp"

namespace ostrivel::distill {

inline constexpr std::string_view kTermRule = "blocklist-term";

// One rule that changed one file.
struct RedactionHit {
  std::string rule;
  std::int64_t matches = 0;
  std::vector<std::int64_t> lines;  // 1-based, each once, ascending
  std::string reason;
};

// The rules of one plan or apply run: the nineteen built-in rules, the shared
// credential matcher (values given to credential names recorded as
// "secret-setting"), then one "blocklist-term" rule per term (the
// organisation term first).
class RuleSet {
 public:
  [[nodiscard]] static Result<RuleSet> build(std::string_view org,
                                             const std::vector<std::string>& blocklist);

  // Applies every rule in order, each on the text the earlier ones left, and
  // appends a hit per rule that changed the text, in rule order.
  [[nodiscard]] std::string redact(std::string_view content, std::vector<RedactionHit>& hits) const;

 private:
  RuleSet() = default;
  std::optional<secrets::SecretRules> terms_;
};

// The names of the secret rules that match somewhere in `content`: the
// sixteen token rules, then the shared credential matcher's rows, each once:
// what verify looks for again in a finished snapshot.
[[nodiscard]] std::vector<std::string> remainingSecrets(std::string_view content);

// The pattern of a term: its runs of ASCII letters and digits in order,
// joined by runs of blanks, line breaks, dots, underscores or dashes, in any
// letter case, between word boundaries; nullopt when it has no such run.
[[nodiscard]] std::optional<std::string> termPattern(std::string_view term);

// The distinct rule names of `hits`, sorted bytewise.
[[nodiscard]] std::vector<std::string> redactionRuleNames(const std::vector<RedactionHit>& hits);

// The reason text recorded for a rule name.
[[nodiscard]] std::string_view redactionReason(std::string_view rule);

}  // namespace ostrivel::distill
