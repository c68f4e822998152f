#pragma once

// Write options for the writer tests: a policy, and a dry run when the
// caller gives a list for its entries.

#include <vector>

#include "writer/policy.hpp"

namespace ostrivel::testing {

// Options of policy `p`, everything else at its default; a dry run that
// lists what it would write in `dryRunEntries` when that is given.
inline writer::WriteOptions withPolicy(writer::WritePolicy p,
                                       std::vector<writer::DryRunEntry>* dryRunEntries = nullptr) {
  writer::WriteOptions o;
  o.Policy = p;
  o.DryRun = dryRunEntries != nullptr;
  o.DryRunEntries = dryRunEntries;
  return o;
}

}  // namespace ostrivel::testing
