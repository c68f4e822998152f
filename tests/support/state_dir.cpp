// Every run of ostrivel that a test starts keeps its local state (the locks
// of the roots it writes) in one directory of the build rather than below
// the HOME the test gives it, so that a test that compares a home before and
// after a run sees the home alone. A test about that state sets
// XDG_STATE_HOME itself; one already set from outside is kept.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace ostrivel::testing {
namespace {

[[maybe_unused]] const bool kStateDirSet = [] {
  const std::string dir =
      (std::filesystem::path(OSTRIVEL_BIN).parent_path() / "test-state").string();
  return ::setenv("XDG_STATE_HOME", dir.c_str(), 0) == 0;
}();

}  // namespace
}  // namespace ostrivel::testing
