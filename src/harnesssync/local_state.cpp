#include "harnesssync/local_state.hpp"

#include <cstdlib>
#include <string>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "harnesssync/targets.hpp"
#include "signing/sha.hpp"

namespace ostrivel::harnesssync {
namespace {

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The directory with every link of its existing part resolved, so that two
// spellings of one directory share their records and locks. The part that
// does not exist yet is kept as written.
std::string resolvedDir(std::string_view dir) {
  const std::string clean = base::cleanPath(dir);
  std::string head = clean;
  std::string tail;
  while (true) {
    if (auto real = base::realPath(head)) return tail.empty() ? *real : base::joinPath(*real, tail);
    const std::string parent = base::dirName(head);
    if (parent == head) return clean;
    tail = tail.empty() ? base::baseName(head) : base::joinPath(base::baseName(head), tail);
    head = parent;
  }
}

// `<state>/<sub>/<prefix><digest of the resolved dir><suffix>`, its directory
// made 0700 when `create` is set.
Result<std::string> statePath(std::string_view sub, std::string_view prefix, std::string_view dir,
                              std::string_view suffix, bool create = true) {
  TRY_ASSIGN(std::string state, LocalStateDir());
  const std::string parent = base::joinPath(state, sub);
  if (create) {
    TRY(makeDirAll(parent, 0700));
  }
  const std::string key = signing::sha256Hex(resolvedDir(dir)).substr(0, 32);
  return base::joinPath(parent, std::string(prefix) + key + std::string(suffix));
}

Result<base::FileLock> lockDir(std::string_view prefix, std::string_view what, std::string_view dir,
                               std::chrono::milliseconds wait) {
  TRY_ASSIGN(std::string path, statePath("locks", prefix, dir, ".lock"));
  return base::FileLock::acquire(path, std::string(what) + " " + std::string(dir), wait);
}

}  // namespace

Result<std::string> LocalStateDir() {
  if (const std::string xdg = envValue("XDG_STATE_HOME"); base::isAbsPath(xdg)) {
    return base::joinPath(xdg, "ostrivel");
  }
  const std::string home = envValue("HOME");
  if (!base::isAbsPath(home)) {
    return fail(home.empty() ? "no home directory for ostrivel's local state (HOME is not set)"
                             : "HOME is not an absolute path; no place for ostrivel's local state");
  }
  return base::joinPath({home, ".local", "state", "ostrivel"});
}

Result<base::FileLock> LockHub(std::string_view hubDir, std::chrono::milliseconds wait) {
  return lockDir("hub-", "hub", hubDir, wait);
}

Status RecordEnabledRecipe(std::string_view hubDir, std::string_view digest) {
  TRY_ASSIGN(std::string path, statePath("auto-sync", "", hubDir, ".json"));
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("hub_dir", resolvedDir(hubDir));
  w.stringMember("recipe_sha256", digest);
  w.endObject();
  out.push_back('\n');
  return base::writeFileAtomic(path, out, 0600);
}

Result<std::optional<std::string>> EnabledRecipeDigest(std::string_view hubDir) {
  TRY_ASSIGN(std::string path, statePath("auto-sync", "", hubDir, ".json", false));
  TRY_ASSIGN(auto doc, readJSON(base::dirName(path), base::baseName(path)));
  if (!doc) return std::optional<std::string>();
  std::string hub, digest;
  TRY(decodeString(*doc, "hub_dir", hub));
  TRY(decodeString(*doc, "recipe_sha256", digest));
  if (hub != resolvedDir(hubDir) || digest.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(digest));
}

}  // namespace ostrivel::harnesssync
