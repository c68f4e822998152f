#pragma once

// The terminal face of the scrub engine: a decider that puts every proposed
// change to the user, one prompt at a time, and the text form of a report.
// Both write only to the stream they are given; neither fails visibly.

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

#include "schema/bundle.hpp"
#include "scrub/scrub.hpp"

namespace ostrivel::scrub {

// Runs `Run` over `bundle` with `options`, its mode set to "interactive" and
// its decider replaced by one that asks on `out` and reads each answer, one
// line, from `in`: "a" or an empty line applies, "k" keeps, "A" applies this
// and every later change, "K" keeps this and every later change but a
// credential (still asked about); any other answer asks again. "q", end of
// input or a read error stop the asking: this and every later credential is
// redacted, every other change kept, with one line saying so. A caller's
// `Decide` is not used.
Report RunInteractive(schema::Bundle& bundle, std::istream& in, std::ostream& out,
                      ScrubOptions options);

// Writes `report` as text: "scrub: no findings", or a count line and one line
// per finding with its match quoted and cut to 60 bytes.
void Print(std::ostream& out, const Report& report);

// `text` when it is at most `n` bytes long; else its longest prefix of at
// most n - 1 bytes that ends on a whole UTF-8 character, followed by "…".
[[nodiscard]] std::string truncate(std::string_view text, std::size_t n);

}  // namespace ostrivel::scrub
