#include "base/atomic_file.hpp"

#include "base/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ostrivel::base {
namespace {

mode_t currentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

void syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: the rename already happened
  ::close(fd);
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view content, mode_t mode) {
  const auto slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  mode_t finalMode = mode & ~currentUmask();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(pathError("open", path, EISDIR));
    if (S_ISREG(st.st_mode)) finalMode = st.st_mode & 07777;
  }

  std::string tmp = dir + "/." + base + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(pathError("open", path, errno));

  auto abandon = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(pathError(op, path, err));
  };
  if (::fchmod(fd, finalMode) != 0) return abandon("chmod", errno);
  if (const int err = writeAll(fd, content); err != 0) return abandon("write", err);
  if (::fsync(fd) != 0) return abandon("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(pathError("close", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(pathError("rename", path, err));
  }
  syncDirectory(dir);
  return {};
}

}  // namespace ostrivel::base
