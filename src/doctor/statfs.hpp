#pragma once

// Free space of a file system, for the doctor's disk check.

#include <string>

namespace ostrivel::doctor {

// Free space of the file system holding `path`, in GiB: every free block,
// the superuser's reserve included, times the block size. -1 when `path` is
// empty or the file system cannot be asked.
[[nodiscard]] double diskFreeGB(const std::string& path);

}  // namespace ostrivel::doctor
