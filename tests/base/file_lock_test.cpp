/*
 * Tests FileLock between two real processes and on a path that is a symbolic link, checking both
 * the error messages and the content of the lock file.
 */
#include "base/file_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

TEST(FileLock, HeldUntilItsOwnerGoesAndNamesItsHolder) {
  TempDir dir;
  const std::string path = dir / "x.lock";
  // A holder that is killed gives the lock up with its descriptor.
  int ready[2];
  // The pipe orders the two processes: the parent's read blocks until the child has tried for the
  // lock and reported "y" or "n".
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child stays paused with the lock held until it is killed, and so never runs on into the
  // parent's checks.
  if (child == 0) {
    auto lock = FileLock::acquire(path, "thing", 0ms);
    (void)!::write(ready[1], lock ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(got, 'y');
  auto busy = FileLock::acquire(path, "thing", 50ms);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "thing is in use by another ostrivel run (pid " +
                                      std::to_string(child) + "); try again when it has finished");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  auto mine = FileLock::acquire(path, "thing", 1s);
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_TRUE(mine->held());
  // The lock file now holds this process's pid, in place of the killed child's.
  EXPECT_EQ(dir.read("x.lock"), std::to_string(::getpid()) + "\n");
}

TEST(FileLock, NeverThroughALink) {
  TempDir dir;
  dir.write("target", "keep\n");
  dir.symlink(dir / "target", "x.lock");
  auto lock = FileLock::acquire(dir / "x.lock", "thing", 0ms);
  ASSERT_FALSE(lock);
  // This is the system's text for ELOOP, expected here for a single link and not only for a loop.
  EXPECT_EQ(lock.error().message, "lock " + dir / "x.lock" + ": too many levels of symbolic links");
  EXPECT_EQ(dir.read("target"), "keep\n");
}

}  // namespace
}  // namespace ostrivel::base
