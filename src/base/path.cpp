#include "base/path.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/strings.hpp"

namespace ostrivel::base {
namespace {

// Whether `path` is already in the form cleanPath gives: not empty, no
// empty, "." or ".." element, no trailing "/" (save the root itself). Most
// paths we build are, and keep their one allocation.
bool alreadyClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  std::size_t start = path[0] == '/' ? 1 : 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view elem = path.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  if (alreadyClean(path)) return std::string(path);
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  // `dotdot` is the length of the prefix of `out` that ".." may not remove:
  // the root "/" or the leading run of unresolvable ".." elements.
  std::size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      const std::size_t end = std::min(path.find('/', r), n);
      out.append(path.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  return joinPath({a, b});
}

std::string joinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined += e;
    any = true;
  }
  if (!any) return "";
  if (alreadyClean(joined)) return joined;
  return cleanPath(joined);
}

Result<std::string> relPath(std::string_view basePath, std::string_view targPath) {
  std::string base = cleanPath(basePath);
  const std::string targ = cleanPath(targPath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const auto cannot = [&] {
    return fail("Rel: can't make " + std::string(targPath) + " relative to " +
                std::string(basePath));
  };
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();

  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const std::size_t bl = base.size();
  const std::size_t tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Base elements are left: go up past each of them before going down.
    std::string out = "..";
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0);
    }
    return out;
  }
  return targ.substr(t0);
}

Result<std::string> absPath(std::string_view path) {
  if (isAbsPath(path)) return cleanPath(path);
  // glibc sizes the buffer itself, so a directory deeper than PATH_MAX works.
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return fail("getwd: " + errnoText(errno));
  std::string out = joinPath(cwd, path);
  std::free(cwd);
  return out;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path.remove_prefix(slash + 1);
  }
  if (path.empty()) return "/";
  return std::string(path);
}

std::string dirName(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string extName(std::string_view path) {
  for (std::size_t i = path.size(); i > 0 && path[i - 1] != '/'; --i) {
    if (path[i - 1] == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::vector<std::string_view> splitPathElements(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool isUnsafeCopyPath(std::string_view rel) {
  return rel.find("..") != std::string_view::npos || !isValidUtf8(rel) || hasControlChar(rel);
}

}  // namespace ostrivel::base
