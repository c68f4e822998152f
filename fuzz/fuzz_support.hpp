#pragma once
// What the harnesses share: a check that aborts with a message (so libFuzzer
// records the input as a crash) and a scratch directory for harnesses that
// must go through files.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace ostrivel::fuzz {

// Where process `pid` keeps its scratch directory: on a memory file system
// when there is one.
inline std::string scratchDirOf(pid_t pid) {
  std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
  return base + "/ostrivel-fuzz-" + std::to_string(pid);
}

// A directory of this process's own, made once; removed at exit.
inline const std::string& scratchDir() {
  struct Dir {
    std::string path;
    Dir() {
      path = scratchDirOf(::getpid());
      std::filesystem::remove_all(path);
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

inline void writeWhole(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good());
}

inline std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ostrivel::fuzz
