// The binary a test runs as an ordinary user: one in a private directory
// (0700, as a home directory often is, with a checkout in it) is run from a
// reachable copy, and when no copy can be reached the reason says so.

#include "support/unprivileged.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/tempdir.hpp"

namespace ostrivel::testing {
namespace {

namespace fs = std::filesystem;

TEST(UnprivilegedBinary, APrivateBinaryIsRunFromAReachableCopyOrTheReasonIsGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become the ordinary user";
  TempDir t;
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  const std::string home = t.path() + "/home";
  const std::string open = t.path() + "/tmp";
  const std::string closed = t.path() + "/closed";
  for (const auto& [dir, mode] : {std::pair{home, 0700}, {open, 0755}, {closed, 0700}}) {
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
  }
  const std::string binary = home + "/checkout/ostrivel";
  fs::create_directories(home + "/checkout");
  fs::copy_file("/bin/true", binary);
  ASSERT_FALSE(detail::executableBy(kUnprivilegedId, binary));

  const detail::ReachableBinary copy = detail::reachableBinary(kUnprivilegedId, binary, open);
  EXPECT_EQ(copy.problem, "");
  EXPECT_NE(copy.path, binary);
  EXPECT_TRUE(copy.path.starts_with(open + "/")) << copy.path;
  EXPECT_TRUE(detail::executableBy(kUnprivilegedId, copy.path)) << copy.path;

  // A binary the user reaches is run where it is.
  const detail::ReachableBinary same = detail::reachableBinary(kUnprivilegedId, copy.path, open);
  EXPECT_EQ(same.path, copy.path);
  EXPECT_EQ(same.madeDir, "");

  const detail::ReachableBinary none = detail::reachableBinary(kUnprivilegedId, binary, closed);
  EXPECT_EQ(none.path, "");
  EXPECT_NE(none.problem.find("the test binary " + binary + " is out of reach of uid 65534"),
            std::string::npos)
      << none.problem;
  EXPECT_NE(none.problem.find("set TMPDIR"), std::string::npos) << none.problem;
}

}  // namespace
}  // namespace ostrivel::testing
