#include "harnesssync/targets.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"

extern char** environ;

namespace ostrivel::harnesssync {
namespace {

Result<std::string> homeDir() {
  const char* h = std::getenv("HOME");
  if (h == nullptr || *h == '\0') return fail("$HOME is not defined");
  return std::string(h);
}

std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(sep, start);
    if (comma == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

// The child's environment: ours, with optional locks off so that no query
// refreshes the index or takes a lock in the hub's repository.
std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("GIT_OPTIONAL_LOCKS=")) continue;
    env.emplace_back(entry);
  }
  env.emplace_back("GIT_OPTIONAL_LOCKS=0");
  return env;
}

// `env` with configuration overrides added as GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>, after any the user's own environment already holds.
// Unlike "-c key=value", which git cuts at the first "=", a key passed this
// way is taken whole, so a name from the repository cannot change which key
// an override sets. core.fsmonitor is always forced off: a hub copied from
// elsewhere may carry a config whose fsmonitor hook is a command of its own.
std::vector<std::string> withConfig(std::vector<std::string> env,
                                    const std::vector<std::pair<std::string, std::string>>& kv) {
  std::size_t first = 0;
  for (auto it = env.begin(); it != env.end(); ++it) {
    if (!it->starts_with("GIT_CONFIG_COUNT=")) continue;
    const std::string_view count = std::string_view(*it).substr(17);
    std::size_t n = 0;
    bool ok = !count.empty() && count.size() < 6;
    for (char c : count) {
      ok = ok && c >= '0' && c <= '9';
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    first = ok ? n : 0;
    env.erase(it);
    break;
  }
  std::size_t n = first;
  const auto add = [&](std::string_view key, std::string_view value) {
    env.push_back("GIT_CONFIG_KEY_" + std::to_string(n) + "=" + std::string(key));
    env.push_back("GIT_CONFIG_VALUE_" + std::to_string(n) + "=" + std::string(value));
    ++n;
  };
  add("core.fsmonitor", "false");
  for (const auto& [key, value] : kv) add(key, value);
  env.push_back("GIT_CONFIG_COUNT=" + std::to_string(n));
  return env;
}

// A configuration key no repository can know in advance: listed back only
// when git took the overrides from the environment (git 2.31 and later).
std::string probeKey() {
  std::random_device rd;
  return fmt::format("ostrivel.probe-{:08x}{:08x}.seen", rd(), rd());
}

// Runs one read-only git query; its standard output, or nullopt when git
// could not be started or failed. Standard error is captured and dropped.
std::optional<std::string> gitQuery(const std::vector<std::string>& env,
                                    const std::vector<std::string>& args) {
  base::ProcessRequest request;
  request.argv = {"git"};
  for (const std::string& a : args) request.argv.push_back(a);
  request.in = base::ChildStream::kNull;
  request.out = base::ChildStream::kCapture;
  request.err = base::ChildStream::kCapture;
  request.env = env;
  auto r = base::runProcess(request);
  if (!r || !r->success()) return std::nullopt;
  return std::move(r->out);
}

const nlohmann::json* nonNullMember(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Error typeError(std::string_view key, std::string_view want) {
  return Error("decode " + base::quote(key) + ": want " + std::string(want));
}

}  // namespace

std::string normalizeTool(std::string_view name) {
  std::string key(base::trimSpace(base::toLowerSimple(name)));
  if (key == "claude" || key == "claudecode") return std::string(kClaudeCode);
  if (key == "openai-codex") return std::string(kCodex);
  return key;
}

bool supportsTool(std::string_view name) {
  const std::string key = normalizeTool(name);
  return key == kClaudeCode || key == kCodex || key == kCursor;
}

Result<std::vector<std::string>> ParseTargets(std::string_view list) {
  if (base::trimSpace(list).empty()) return fail("targets required");
  std::vector<std::string> out;
  for (std::string_view element : splitAt(list, ',')) {
    std::string key = normalizeTool(element);
    if (key.empty()) continue;
    if (!supportsTool(key)) {
      return fail("unsupported sync target " + base::quote(key) +
                  " (try: claude-code,codex,cursor)");
    }
    bool seen = false;
    for (const auto& k : out) seen = seen || k == key;
    if (!seen) out.push_back(std::move(key));
  }
  if (out.empty()) return fail("targets required");
  return out;
}

Result<std::map<std::string, std::string>> ParseRootOverrides(std::string_view list) {
  std::map<std::string, std::string> out;
  if (base::trimSpace(list).empty()) return out;
  for (std::string_view raw : splitAt(list, ',')) {
    const std::string_view element = base::trimSpace(raw);
    if (element.empty()) continue;
    const std::size_t eq = element.find('=');
    if (eq == std::string_view::npos || base::trimSpace(element.substr(0, eq)).empty() ||
        base::trimSpace(element.substr(eq + 1)).empty()) {
      return fail("bad root override " + base::quote(element) + " (want tool=/path)");
    }
    const std::string_view tool = element.substr(0, eq);
    if (!supportsTool(tool)) return fail("unsupported root override tool " + base::quote(tool));
    TRY_ASSIGN(std::string path, cleanAbsPath(element.substr(eq + 1)));
    out[normalizeTool(tool)] = std::move(path);
  }
  return out;
}

Result<std::string> DefaultRoot(std::string_view tool) {
  const std::string key = normalizeTool(tool);
  std::string_view rel;
  if (key == kClaudeCode) {
    rel = ".claude";
  } else if (key == kCodex) {
    rel = ".codex";
  } else if (key == kCursor) {
    rel = ".cursor";
  } else {
    return fail("unsupported sync tool " + base::quote(tool));
  }
  auto home = homeDir();
  return base::joinPath(home ? *home : std::string(), rel);
}

Result<std::string> DefaultHubDir() {
  const char* env = std::getenv(std::string(kHubEnv).c_str());
  if (env != nullptr) {
    const std::string_view v = base::trimSpace(env);
    if (!v.empty()) return cleanAbsPath(v);
  }
  TRY_ASSIGN(std::string home, homeDir());
  return base::joinPath({home, ".ostrivel", "harness-sync", "current"});
}

Result<std::string> ResolveHubDir(std::string_view explicitPath) {
  if (!base::trimSpace(explicitPath).empty()) return cleanAbsPath(explicitPath);
  return DefaultHubDir();
}

Result<std::string> cleanAbsPath(std::string_view path) {
  std::string p(base::trimSpace(path));
  if (p == "~") {
    TRY_ASSIGN(p, homeDir());
  } else if (p.starts_with("~/")) {
    TRY_ASSIGN(std::string home, homeDir());
    p = base::joinPath(home, std::string_view(p).substr(2));
  }
  return base::absPath(p);
}

Status makeDirAll(const std::string& path, unsigned mode) {
  const std::string clean = base::cleanPath(path);
  TRY_ASSIGN(base::FileInfo info, base::statPath(clean));
  if (info.exists) {
    if (info.type == base::FileType::Directory) return {};
    return fail(base::pathError("mkdir", clean, ENOTDIR));
  }
  const std::string parent = base::dirName(clean);
  if (parent != clean) {
    TRY(makeDirAll(parent, mode));
  }
  if (::mkdir(clean.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return fail(base::pathError("mkdir", clean, errno));
  }
  return {};
}

Status writeJSON(const std::string& path, std::string_view encoded) {
  TRY(makeDirAll(base::dirName(path), 0755));
  std::string content;
  content.reserve(encoded.size() + 1);
  content.append(encoded);
  content.push_back('\n');
  return base::writeFileAtomic(path, content, 0644);
}

Result<std::optional<nlohmann::json>> readJSON(const std::string& path) {
  TRY_ASSIGN(base::FileInfo info, base::statPath(path));
  if (!info.exists) return std::optional<nlohmann::json>();
  TRY_ASSIGN(std::string text, base::readFile(path));
  auto parsed = base::parseJson(text);
  if (!parsed) return fail(parsed.error().wrap("decode " + path));
  return std::optional<nlohmann::json>(std::move(*parsed));
}

Result<GitStatus> DetectGitStatus(std::string_view hubPath) {
  TRY_ASSIGN(std::string path, ResolveHubDir(hubPath));
  GitStatus st;
  // The hub directory need not exist yet: ask about its nearest ancestor.
  while (true) {
    struct stat sb {};
    if (::stat(path.c_str(), &sb) == 0) break;
    const std::string parent = base::dirName(path);
    if (parent == path) return st;
    path = parent;
  }
  const std::vector<std::string> env = gitEnvironment();
  const std::vector<std::string> queryEnv = withConfig(env, {});
  auto top = gitQuery(queryEnv, {"-C", path, "rev-parse", "--show-toplevel"});
  if (!top) return st;
  st.IsGit = true;
  st.RepoRoot = std::string(base::trimSpace(*top));
  if (auto b = gitQuery(queryEnv, {"-C", st.RepoRoot, "rev-parse", "--abbrev-ref", "HEAD"})) {
    st.Branch = std::string(base::trimSpace(*b));
  }
  if (auto h = gitQuery(queryEnv, {"-C", st.RepoRoot, "rev-parse", "--short", "HEAD"})) {
    st.Head = std::string(base::trimSpace(*h));
  }
  // status runs the content filters of the repository's own config on files
  // whose stat data changed ("filter.<name>.clean" is a command): each filter
  // it names is replaced by one that passes the bytes through unchanged. The
  // names are listed NUL-separated, so no name can pass for two.
  const std::string probe = probeKey();
  auto keys = gitQuery(withConfig(env, {{probe, "1"}}),
                       {"-C", st.RepoRoot, "config", "-z", "--name-only", "--list"});
  if (!keys) return st;
  std::set<std::string> names;
  bool probed = false;
  for (std::string_view key : splitAt(*keys, '\0')) {
    probed = probed || key == probe;
    const std::size_t dot = key.rfind('.');
    if (!key.starts_with("filter.") || dot == std::string_view::npos || dot <= 7) continue;
    names.emplace(key.substr(7, dot - 7));
  }
  // A git that ignores overrides from the environment would run the filters:
  // then the work tree is not asked about, and the state stays clean.
  if (!names.empty() && !probed) return st;
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const std::string& name : names) {
    overrides.emplace_back("filter." + name + ".clean", "cat");
    overrides.emplace_back("filter." + name + ".process", "");
  }
  // Submodules have configs of their own, with filters of their own.
  if (auto s = gitQuery(withConfig(env, overrides),
                        {"-C", st.RepoRoot, "status", "--porcelain", "--ignore-submodules=all"})) {
    st.Dirty = !base::trimSpace(*s).empty();
  }
  return st;
}

void encodeSyncTarget(base::JsonWriter& w, const SyncTarget& t) {
  w.beginObject();
  w.stringMember("tool", t.Tool);
  w.stringMember("root", t.Root);
  w.endObject();
}

void encodeGitStatus(base::JsonWriter& w, const GitStatus& g) {
  w.beginObject();
  w.boolMember("is_git", g.IsGit);
  if (!g.RepoRoot.empty()) w.stringMember("repo_root", g.RepoRoot);
  if (!g.Branch.empty()) w.stringMember("branch", g.Branch);
  if (!g.Head.empty()) w.stringMember("head", g.Head);
  if (g.Dirty) w.boolMember("dirty", true);
  w.endObject();
}

Status decodeString(const nlohmann::json& obj, std::string_view key, std::string& out) {
  const nlohmann::json* v = nonNullMember(obj, key);
  if (v == nullptr) return {};
  if (!v->is_string()) return fail(typeError(key, "string"));
  out = v->get<std::string>();
  return {};
}

Status decodeBool(const nlohmann::json& obj, std::string_view key, bool& out) {
  const nlohmann::json* v = nonNullMember(obj, key);
  if (v == nullptr) return {};
  if (!v->is_boolean()) return fail(typeError(key, "bool"));
  out = v->get<bool>();
  return {};
}

Status decodeInt(const nlohmann::json& obj, std::string_view key, std::int64_t& out) {
  const nlohmann::json* v = nonNullMember(obj, key);
  if (v == nullptr) return {};
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return {};
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d))) {
      out = static_cast<std::int64_t>(d);
      return {};
    }
  }
  return fail(typeError(key, "integer"));
}

Status decodeStrings(const nlohmann::json& obj, std::string_view key,
                     std::vector<std::string>& out) {
  const nlohmann::json* v = nonNullMember(obj, key);
  if (v == nullptr) return {};
  if (!v->is_array()) return fail(typeError(key, "list of strings"));
  out.clear();
  for (const auto& e : *v) {
    if (!e.is_string()) return fail(typeError(key, "list of strings"));
    out.push_back(e.get<std::string>());
  }
  return {};
}

Status decodeSyncTarget(const nlohmann::json& obj, SyncTarget& out) {
  if (!obj.is_object()) return fail(typeError("target", "object"));
  TRY(decodeString(obj, "tool", out.Tool));
  TRY(decodeString(obj, "root", out.Root));
  return {};
}

}  // namespace ostrivel::harnesssync
