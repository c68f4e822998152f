#pragma once

// Lists of texts made from bundle records, for comparing what a reader found
// with one EXPECT_EQ.

#include <string>
#include <vector>

namespace ostrivel::testing {

using Texts = std::vector<std::string>;

// One text per item: `field(item)`, in the items' order.
template <class T, class F>
Texts collect(const T& items, F field) {
  Texts out;
  for (const auto& item : items) out.push_back(field(item));
  return out;
}

}  // namespace ostrivel::testing
