#pragma once

// The degradations of an import manifest as short texts, for tests that
// compare the whole list.

#include <string>
#include <vector>

#include "manifest/manifest.hpp"

namespace ostrivel::testing {

// "<kind> <source count>" of each degradation, in order.
inline std::vector<std::string> kindsOf(const std::vector<manifest::Degradation>& ds) {
  std::vector<std::string> out;
  out.reserve(ds.size());
  for (const manifest::Degradation& d : ds)
    out.push_back(d.Kind + " " + std::to_string(d.SourceCount));
  return out;
}

}  // namespace ostrivel::testing
