#pragma once
// What the harnesses share: a check that aborts with a message (so libFuzzer
// records the input as a crash) and a scratch directory for harnesses that
// must go through files.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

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

// Lays the tree an input describes at `root` (emptied first), for the
// harnesses of readers that walk a whole home. The input is a run of
// entries, each a header line and its content:
//   "@@ <path>\n<bytes of the file>"     a regular file
//   "@@/ <path>\n"                        a directory
//   "@@> <path>\n<link target>"          a symbolic link
// An entry's content runs up to the line feed before the next line that
// starts with "@@". Paths are relative: empty, "." and ".." elements are
// dropped, so nothing lands outside `root`; a link's target may still point
// anywhere inside the tree (or make a loop), never out of it. At most 64
// entries, 8 elements deep; an entry that cannot be made is left out.
// scripts/fuzz-pack-home writes a fixture home in this form as a seed.
inline void layTree(const std::string& root, std::string_view input) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root, ec);

  const auto clean = [](std::string_view path) {
    std::string out;
    int depth = 0;
    while (!path.empty() && depth < 8) {
      const std::size_t slash = path.find('/');
      const std::string_view part = path.substr(0, slash);
      path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
      if (part.empty() || part == "." || part == "..") continue;
      if (!out.empty()) out += '/';
      out += part;
      ++depth;
    }
    return out;
  };

  std::size_t at = input.starts_with("@@") ? 0 : input.find("\n@@");
  if (at != 0 && at != std::string_view::npos) ++at;
  for (int entries = 0; at != std::string_view::npos && entries < 64; ++entries) {
    const std::size_t lineEnd = input.find('\n', at);
    const std::string_view header =
        input.substr(at + 2, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                : lineEnd - at - 2);
    std::size_t next = lineEnd == std::string_view::npos ? lineEnd : input.find("\n@@", lineEnd);
    const std::string_view content =
        lineEnd == std::string_view::npos
            ? std::string_view()
            : input.substr(lineEnd + 1,
                           next == std::string_view::npos ? next : next - lineEnd - 1);
    at = next == std::string_view::npos ? next : next + 1;

    std::string_view name = header;
    const char kind = name.starts_with('/') || name.starts_with('>') ? name.front() : ' ';
    if (kind != ' ') name.remove_prefix(1);
    if (name.starts_with(' ')) name.remove_prefix(1);
    const std::string rel = clean(name);
    if (rel.empty()) continue;
    const fs::path path = fs::path(root) / rel;
    fs::create_directories(path.parent_path(), ec);
    if (kind == '/') {
      fs::create_directories(path, ec);
    } else if (kind == '>') {
      // The target is a path below `root`, spelled absolute: any place in
      // the tree, the root and the link's own ancestors included.
      fs::create_symlink(fs::path(root) / clean(content), path, ec);
    } else {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
  }
}

}  // namespace ostrivel::fuzz
