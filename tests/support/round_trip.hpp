#pragma once

// The shared round-trip table of the readers and writers: each tool's test
// file defines the cases of its tool (a bundle to write, and what its reader
// must give back), and tests/cli/tool_round_trip_test.cpp runs every case the
// same way: write into an empty root, read back and compare with `expected`;
// write again under merge and see no file change; list a dry run and see the
// same paths the real write created.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "schema/bundle.hpp"

namespace ostrivel::testing {

struct RoundTripCase {
  std::string name;  // unique across the table, [A-Za-z0-9_] only
  std::string tool;  // the tool key of both the writer and the reader
  schema::Bundle bundle;
  // What the reader must give back from the written root, given the bundle
  // that was written: the parts that carry over, in the form the reader gives
  // them. Compared with the reader's bundle after `normalise` below.
  std::function<schema::Bundle(const schema::Bundle& written)> expected;
  // Clears what differs by nature between two reads (times, the source root,
  // paths of the temporary directory) from the bundle the reader returns and
  // from `expected`'s; null when the common clearing of the table suffices.
  std::function<void(schema::Bundle&)> normalise = nullptr;
};

using RoundTripCases = std::function<std::vector<RoundTripCase>()>;

// Every tool's case list, in the order of registration. A tool's test file
// registers its list at static initialisation:
//   const bool kRegistered = registerRoundTripCases(&clineCases);
// and the table reads them when the tests are set up, after that.
inline std::vector<RoundTripCases>& roundTripRegistry() {
  static std::vector<RoundTripCases> lists;
  return lists;
}

inline bool registerRoundTripCases(RoundTripCases cases) {
  roundTripRegistry().push_back(std::move(cases));
  return true;
}

}  // namespace ostrivel::testing
