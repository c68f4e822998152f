#pragma once

// The one credential matcher: runs the rule table (`rules.hpp`) over a text
// and finds the bytes of each secret, so that only those are replaced and
// everything around them (quotes, commas, brackets, line ends, the rest of
// the line) stays as written. Every command that scrubs, checks or restores
// credentials uses it.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secret_rules.hpp"

namespace ostrivel::secrets {

// What a secret becomes.
inline constexpr std::string_view kPlaceholder = "<REDACTED>";

// One secret in a text: its bytes are [Start, End); `Rule` is the id of the
// rule that found it.
struct Finding {
  std::size_t Start = 0;
  std::size_t End = 0;
  std::string_view Rule;
};

// A keyword of the table (by its number in `Scanner::keywordsByNumber`) and
// the place in a text where it stands.
struct KeywordAt {
  std::size_t keyword = 0;
  std::size_t at = 0;
};

class Scanner {
 public:
  // The scanner of the whole rule table, one per process; each row is
  // compiled when a text first wants it.
  [[nodiscard]] static const Scanner& shared();

  // Every secret in `text`, ascending and not overlapping; where two rules
  // find overlapping bytes the earlier rule of the table wins, then the
  // longer finding. A text that is a placeholder already is no secret.
  [[nodiscard]] std::vector<Finding> find(std::string_view text) const;

  // `find` the long way: every row that a keyword in `text` names runs,
  // whatever its gate (`Gate`) says. The same findings; for the tests that
  // hold the gates to that.
  [[nodiscard]] std::vector<Finding> findUngated(std::string_view text) const;

  // Whether `text` holds a secret.
  [[nodiscard]] bool any(std::string_view text) const;

  // Asked before each replacement with the rule id and the secret's bytes;
  // false leaves that secret as it is.
  using Accept = std::function<bool(std::string_view rule, std::string_view secret)>;

  // `text` with each secret `accept` takes (all without one) replaced by
  // "<REDACTED>"; one hit per rule that replaced something, in table order,
  // with its 1-based lines.
  [[nodiscard]] std::string redact(std::string_view text, std::vector<secrets::SecretHit>& hits,
                                   const Accept& accept = Accept()) const;

  // The number of secrets in `text`, counting stops at `stopAt`.
  [[nodiscard]] std::size_t count(std::string_view text, std::size_t stopAt) const;

  // Whether a prefilter keyword of the table stands in `text` (in any case):
  // false means `text` surely holds no secret. One quick pass.
  [[nodiscard]] bool mayHold(std::string_view text) const;

  // Every prefilter keyword of the table, each once, in lower case: a text
  // that holds none of them (in any case) holds no secret.
  [[nodiscard]] std::vector<std::string> keywords() const;

  // The prefilter keywords by their numbers, in lower case, for a caller
  // that looks for them in its own pass over a text (`redactKnown`).
  [[nodiscard]] std::vector<std::string> keywordsByNumber() const;

  // `redact` for a text in which the keywords that stand are known:
  // `places` holds every place of every keyword in `text` (in any case), in
  // text order. Saves the pass that would tell.
  [[nodiscard]] std::string redactKnown(std::string_view text, std::span<const KeywordAt> places,
                                        std::vector<secrets::SecretHit>& hits) const;

  // Drops from `places` (as `redactKnown` takes them for `text`) the places
  // at which no row can find anything: those of a keyword whose every row
  // reads the bytes around its keyword's place, where none of them passes.
  // `redactKnown` gives the same with what is left. A text with a backslash
  // keeps every place, as its escapes are read again as the text they
  // stand for.
  void dropIdlePlaces(std::string_view text, std::vector<KeywordAt>& places) const;

  // False where the bytes next to the place `at` of `keyword` in `text` show
  // that `dropIdlePlaces` drops it, in `text` and in any text that holds
  // those bytes there: a caller may leave such a place out before it asks.
  [[nodiscard]] bool mayKeepPlace(std::size_t keyword, std::string_view text, std::size_t at) const;

  // The ids of the rules that find a secret in `text`, in table order, each
  // once.
  [[nodiscard]] std::vector<std::string> matching(std::string_view text) const;

  Scanner(Scanner&&) noexcept;
  Scanner& operator=(Scanner&&) noexcept;
  ~Scanner();

 private:
  struct Impl;
  Scanner();
  std::unique_ptr<Impl> impl_;
};

// Whether `rule` is the id of a row of the table.
[[nodiscard]] bool isRule(std::string_view rule);

}  // namespace ostrivel::secrets
