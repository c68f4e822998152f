#pragma once

// Stand-ins for the system's special files in tests that write to them, so
// that a fault which replaces what it writes to (run as root, as CI does)
// spoils a node in the test's own directory, never /dev/null or /dev/stdout.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "support/tempdir.hpp"

namespace ostrivel::testing {

// A character device that behaves as /dev/null: as root a node of the same
// device made in `dir`; as anyone else /dev/null itself, which only root may
// replace.
inline std::string nullDevice(const TempDir& dir) {
  if (::geteuid() != 0) return "/dev/null";
  const std::string path = dir / "null";
  EXPECT_EQ(::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << path;
  return path;
}

// A name of standard output: /dev/stdout, or as root /dev/fd/1, which
// resolves into /proc where no file can be put in its place.
inline std::string stdoutName() {
  return ::geteuid() != 0 ? "/dev/stdout" : "/dev/fd/1";
}

}  // namespace ostrivel::testing
