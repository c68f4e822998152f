#pragma once

// Review of low-confidence memories: the memories of a bundle below a
// confidence threshold are shown one by one as cards and the user keeps,
// drops, skips or views each on a line of input. Drops are applied to the
// bundle at the end of the walk, in bundle order.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "schema/bundle.hpp"

namespace ostrivel::review {

struct Result {
  std::int64_t Kept = 0;
  std::int64_t Dropped = 0;
  std::int64_t Skipped = 0;
  // The flagged memories' names in visiting order, up to where the review
  // stopped.
  std::vector<std::string> FlaggedNames;
};

// Memories below this confidence are the ones a review flags by default.
inline constexpr double kDefaultThreshold = 0.6;

// Walks `bundle`'s memories (lowest confidence first with
// `sortByConfidence`, equal ones in bundle order), flags those below
// `threshold` (0 means 0.6) and, unless `autoMode`, asks about each on `in`
// with the cards and messages on `out`. An ended or failed input quits:
// the memories not yet answered stay. Nothing fails.
Result Run(schema::Bundle& bundle, std::istream& in, std::ostream& out, bool sortByConfidence,
           bool autoMode, double threshold);

}  // namespace ostrivel::review
