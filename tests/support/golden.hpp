#pragma once

// Compares an encoded bundle with a golden file. The export time and the
// temporary root are replaced by placeholders first, so the golden file holds
// neither. OSTRIVEL_UPDATE_GOLDEN=1 rewrites the golden file instead (and
// skips the test), to be checked by eye before it is committed.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace ostrivel::testing {

inline std::string normaliseBundleText(std::string text, const std::string& root) {
  static const RE2 kExportedAt(R"re("exported_at": "[^"]*")re");
  RE2::GlobalReplace(&text, kExportedAt, R"re("exported_at": "<EXPORTED_AT>")re");
  for (std::size_t pos = 0; (pos = text.find(root, pos)) != std::string::npos;) {
    text.replace(pos, root.size(), "<ROOT>");
  }
  return text;
}

inline void expectMatchesGolden(const std::string& encoded, const std::string& root,
                                const std::string& golden) {
  const std::string got = normaliseBundleText(encoded, root);
  if (const char* update = std::getenv("OSTRIVEL_UPDATE_GOLDEN");
      update != nullptr && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary | std::ios::trunc) << got;
    GTEST_SKIP() << "rewrote " << golden;
  }
  std::ifstream f(golden, std::ios::binary);
  ASSERT_TRUE(f) << "missing " << golden << " (run with OSTRIVEL_UPDATE_GOLDEN=1)";
  const std::string want((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(got, want) << "rerun with OSTRIVEL_UPDATE_GOLDEN=1 after checking the difference";
}

}  // namespace ostrivel::testing
