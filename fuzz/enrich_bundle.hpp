#pragma once
// The bundle the enrichment harnesses hand a provider: one memory, enough for
// Enrich to ask for a synthesis.

#include <utility>

#include "schema/bundle.hpp"

namespace ostrivel::fuzz {

inline schema::Bundle oneMemoryBundle() {
  auto bundle = schema::newBundle("github", "github:someone");
  schema::Memory m;
  m.ID = "mem-signal";
  m.Name = "signal";
  m.Body = "Writes C++ and reviews pull requests.";
  bundle.Memories.push_back(std::move(m));
  return bundle;
}

}  // namespace ostrivel::fuzz
