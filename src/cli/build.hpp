#pragma once

// The validation checklist the build command leaves in the target root.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "schema/bundle.hpp"
#include "writer/policy.hpp"

namespace ostrivel::cli {

inline constexpr std::string_view kValidationFileName = "OSTRIVEL-VALIDATE.md";
// Beside the checklist: a bundle of what the model gave below the review
// threshold, for `ostrivel review --in` to walk.
inline constexpr std::string_view kReviewFileName = "OSTRIVEL-REVIEW.json";

// The checklist's text for a build into `toolKey` from `bundle`: the fixed
// checks, the target's display name, the bundle's source tool when it has
// one, and its warnings when it has any (each on one line: line breaks
// inside a warning become blanks). With `heldItems` above 0, a section
// saying they wait in `kReviewFileName` and how to review them.
[[nodiscard]] std::string buildValidationText(std::string_view toolKey,
                                              const schema::Bundle& bundle,
                                              std::size_t heldItems = 0);

// Writes the checklist as `kValidationFileName` in `root` (created with its
// missing parents, 0755) through the policy-aware writer, mode 0644. Under
// merge an existing checklist is kept as it is; under strict and overwrite
// it is replaced, and counted in `kept`, when given, if it differs from the
// checklist this build would write. Errors: "target root is empty", and the
// writer's.
[[nodiscard]] Status writeBuildValidationFile(const std::string& root, std::string_view toolKey,
                                              const schema::Bundle& bundle,
                                              writer::WritePolicy policy, std::size_t heldItems = 0,
                                              writer::KeptFiles* kept = nullptr);

// Writes `held` as `kReviewFileName` in `root` (mode 0600, a bundle file's),
// replacing an earlier one whatever the policy: it holds this build's held
// items, and the snapshot taken before the build keeps the earlier file.
[[nodiscard]] Status writeBuildReviewFile(const std::string& root, const schema::Bundle& held);

}  // namespace ostrivel::cli
