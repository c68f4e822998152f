#pragma once

// Texts that stand where a secret was: the placeholders our redactions
// leave ("<REDACTED>", "<REDACTED_AWS_KEY>", ...), and the removal of a
// credential we sent from whatever a peer answered with it.

#include <span>
#include <string>
#include <string_view>

namespace ostrivel::secrets {

// What a credential we sent becomes in a text that repeats it.
inline constexpr std::string_view kRedactedKeyMarker = "<REDACTED_KEY>";

// Whether `text` is one redaction placeholder and nothing else: "<REDACTED",
// then any run of ASCII letters, digits, "_", "-" or ":", then ">"; also in
// double quotes, as a setting rule leaves it.
[[nodiscard]] bool isRedactionPlaceholder(std::string_view text);

// The length of the redaction placeholder that starts at `pos` of `text`,
// or 0 when none starts there.
[[nodiscard]] std::size_t redactionPlaceholderLength(std::string_view text, std::size_t pos);

// Whether a redaction placeholder stands anywhere in `text`
// ("postgres://u:<REDACTED>@h" holds one).
[[nodiscard]] bool holdsRedactionPlaceholder(std::string_view text);

// Whether `value` is one of the example keys a vendor prints in its own
// documentation: of a real key's shape but marked as an example in upper
// case ("AKIAIOSFODNN7EXAMPLE", ".../bPxRfiCYEXAMPLEKEY"). No generated key
// ends so by chance.
[[nodiscard]] bool isDocumentedExample(std::string_view value);

// `text` with every occurrence of each non-empty key replaced by
// "<REDACTED_KEY>"; longer keys first, so a key that holds another goes
// whole.
[[nodiscard]] std::string withoutKeys(std::string_view text, std::span<const std::string> keys);

// `body` without `key` (when not empty), then, when longer than `limit`
// bytes, cut to its longest prefix of at most limit - 1 bytes ending on a
// whole UTF-8 character followed by "…". For quoting a peer's answer in an
// error after we sent it a key.
[[nodiscard]] std::string truncateNoKey(std::string_view body, std::string_view key,
                                        std::size_t limit);

}  // namespace ostrivel::secrets
