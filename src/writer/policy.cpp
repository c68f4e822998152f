#include "writer/policy.hpp"

#include "base/strings.hpp"

namespace ostrivel::writer {

std::string_view String(WritePolicy p) {
  switch (p) {
    case WritePolicy::Strict:
      return "strict";
    case WritePolicy::Merge:
      return "merge";
    case WritePolicy::Overwrite:
      return "overwrite";
  }
  return "unknown";
}

Result<WritePolicy> ParsePolicy(std::string_view text) {
  if (text.empty() || text == "strict") return WritePolicy::Strict;
  if (text == "merge") return WritePolicy::Merge;
  if (text == "overwrite" || text == "force") return WritePolicy::Overwrite;
  return fail("unknown policy " + base::quote(text) + " (want: strict, merge, overwrite)");
}

WriteOptions resolveOpts(std::span<const WriteOptions> given) {
  return given.empty() ? WriteOptions{} : given.front();
}

}  // namespace ostrivel::writer
