#include "doctor/support.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <tuple>

#include "base/json.hpp"

namespace ostrivel::doctor {

namespace {

constexpr std::string_view kUnavailable = "unavailable";
constexpr std::int64_t kExecutableLimit = 128LL * 1024 * 1024;
constexpr std::size_t kMaxVersionBytes = 32;

// Compiled on first use: every command links this file, few ask for a version.
const RE2& versionPattern() {
  static const RE2 pattern(R"(^(dev|latest-[0-9]{8}|v?[0-9]{1,4}\.[0-9]{1,4}(\.[0-9]{1,4})?)$)");
  return pattern;
}

constexpr std::pair<std::string_view, std::string_view> kToolRoots[] = {{"claude-code", ".claude"},
                                                                        {"cursor", ".cursor"},
                                                                        {"codex", ".codex"},
                                                                        {"openclaw", ".openclaw"}};

// The status word for the result of an lstat-like lookup: `err` is 0 when
// `st` holds the entry's status, else the lookup's errno.
std::string directoryInfoStatus(const struct stat& st, int err) {
  if (err == ENOENT) return "missing";
  if (err != 0) return std::string(kUnavailable);
  if (S_ISLNK(st.st_mode)) return "symlink_not_inspected";
  if (!S_ISDIR(st.st_mode)) return "not_directory";
  if ((st.st_mode & 0500) == 0500) return "directory_present";
  return "restricted_permissions";
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

std::string supportVersion(std::string_view version) {
  if (version.size() > kMaxVersionBytes) return std::string(kUnavailable);
  if (!RE2::FullMatch(re2::StringPiece(version.data(), version.size()), versionPattern())) {
    return std::string(kUnavailable);
  }
  return std::string(version);
}

std::string directoryStatus(const std::string& path) {
  struct stat st {};
  const int err = ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
  return directoryInfoStatus(st, err);
}

std::pair<std::string, std::string> fileDigest(const std::string& path, std::int64_t limit) {
  const std::pair<std::string, std::string> unavailable{"", std::string(kUnavailable)};
  // Non-blocking, so a FIFO put in its place cannot hang the report.
  const FdCloser file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return unavailable;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) {
    return unavailable;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return unavailable;
  // One byte past the limit is asked for, so a file that grew is noticed.
  const std::int64_t cap = limit + 1;
  std::int64_t total = 0;
  std::array<char, 1 << 16> buf{};
  while (total < cap) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(cap - total, std::int64_t{buf.size()}));
    const ssize_t n = ::read(file.fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unavailable;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) {
      return unavailable;
    }
    total += n;
  }
  if (total > limit || total != st.st_size) return unavailable;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return unavailable;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return {std::move(hex), "available"};
}

std::pair<std::string, std::string> executableDigest() {
  std::array<char, PATH_MAX> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size() - 1) {
    return {"", std::string(kUnavailable)};
  }
  return fileDigest(std::string(path.data(), static_cast<std::size_t>(n)), kExecutableLimit);
}

SupportReport Support(std::string_view version) {
  SupportReport r;
  r.Mode = "offline_support";
  r.CLIVersion = supportVersion(version);
  std::tie(r.ExecutableSHA256, r.ExecutableStatus) = executableDigest();
  r.OS = "linux";
  r.Arch = "amd64";
  r.RootScope = "four_default_home_directories_only";
  r.Network = "not_tested";
  r.Migration = "not_tested";
  r.TargetRuntime = "not_tested";

  const char* home = std::getenv("HOME");
  int root = -1;
  if (home == nullptr || *home == '\0') {
    r.HomeStatus = std::string(kUnavailable);
  } else {
    r.HomeStatus = directoryStatus(home);
    if (r.HomeStatus == "directory_present") {
      // Every later lookup goes through this handle, so a home swapped for a
      // link after the check is never followed.
      root = ::open(home, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (root < 0) r.HomeStatus = std::string(kUnavailable);
    }
  }
  const FdCloser rootCloser{root};
  for (const auto& [tool, dir] : kToolRoots) {
    std::string status(kUnavailable);
    if (root >= 0) {
      struct stat st {};
      const std::string name(dir);
      const int err = ::fstatat(root, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      status = directoryInfoStatus(st, err);
    }
    r.Tools.push_back(SupportTool{std::string(tool), std::move(status)});
  }
  return r;
}

std::string EncodeSupportJson(const SupportReport& r) {
  std::string out;
  base::JsonWriter j(out, /*indent=*/false);
  j.beginObject();
  j.integerMember("schema_version", r.SchemaVersion);
  j.stringMember("mode", r.Mode);
  j.stringMember("cli_version", r.CLIVersion);
  if (!r.ExecutableSHA256.empty()) j.stringMember("executable_sha256", r.ExecutableSHA256);
  j.stringMember("executable_status", r.ExecutableStatus);
  j.stringMember("os", r.OS);
  j.stringMember("arch", r.Arch);
  j.stringMember("home_status", r.HomeStatus);
  j.stringMember("root_scope", r.RootScope);
  j.key("tools");
  j.beginArray();
  for (const SupportTool& t : r.Tools) {
    j.beginObject();
    j.stringMember("tool", t.Tool);
    j.stringMember("default_root_status", t.DefaultRootStatus);
    j.endObject();
  }
  j.endArray();
  j.stringMember("network", r.Network);
  j.stringMember("migration", r.Migration);
  j.stringMember("target_runtime", r.TargetRuntime);
  j.endObject();
  return out;
}

}  // namespace ostrivel::doctor
