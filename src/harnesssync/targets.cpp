#include "harnesssync/targets.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/dir_read.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"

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

// Variables git must not take from our environment: those that point it at
// another repository or at parts of one (the hub path alone decides which
// repository is asked, also when we run from a hook of another), and those
// that name a program for it to run. Those of the second kind that git reads
// before the configuration are set anew in `kGitVariables`.
constexpr std::array<std::string_view, 16> kDroppedGitVariables = {
    "GIT_DIR",
    "GIT_WORK_TREE",
    "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY",
    "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_COMMON_DIR",
    "GIT_NAMESPACE",
    "GIT_PREFIX",
    "GIT_IMPLICIT_WORK_TREE",
    "GIT_QUARANTINE_PATH",
    "GIT_SHALLOW_FILE",
    "GIT_GRAFT_FILE",
    "GIT_REPLACE_REF_BASE",
    "GIT_SSH",
    "GIT_SSH_VARIANT",
    "SSH_ASKPASS",
};

// What every query runs with: no optional locks (no query refreshes the index
// or takes a lock in the hub's repository) and no terminal prompt; no
// transport at all, whatever the repository's own protocol.<name>.allow says
// (an empty list of allowed protocols), so that a partial clone that lacks
// objects never fetches them through a program of its config (an upload-pack,
// an ssh command, an ext:: URL, a proxy); no lazy fetching, where git knows
// the variable; and the askpass, ssh and proxy commands empty, which git
// takes before any the configuration names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kGitVariables = {{
    {"GIT_OPTIONAL_LOCKS", "0"},
    {"GIT_TERMINAL_PROMPT", "0"},
    {"GIT_ALLOW_PROTOCOL", ""},
    {"GIT_PROTOCOL_FROM_USER", "0"},
    {"GIT_NO_LAZY_FETCH", "1"},
    {"GIT_ASKPASS", ""},
    {"GIT_SSH_COMMAND", ""},
    {"GIT_PROXY_COMMAND", ""},
}};

// Settings every query runs with, as "-c" arguments: every git takes them,
// after every other source of configuration. A hub copied from elsewhere may
// carry a config that names commands of its own: the fsmonitor hook is
// forced off, no transport is allowed, no credential helper is left and the
// askpass and ssh commands are empty.
constexpr std::array<std::string_view, 5> kGitSettings = {
    "core.fsmonitor=false", "protocol.allow=never", "credential.helper=",
    "core.askPass=",        "core.sshCommand=",
};

bool isVariable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

// The child's environment: ours without `kDroppedGitVariables` and with
// `kGitVariables`.
std::vector<std::string> gitEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool dropped = false;
    for (std::string_view name : kDroppedGitVariables) dropped = dropped || isVariable(entry, name);
    for (const auto& [name, value] : kGitVariables) dropped = dropped || isVariable(entry, name);
    if (!dropped) env.emplace_back(entry);
  }
  for (const auto& [name, value] : kGitVariables) {
    env.push_back(std::string(name) + "=" + std::string(value));
  }
  return env;
}

// How long one git query may run: kGitDeadline, or OSTRIVEL_GIT_DEADLINE_MS
// (for tests).
std::chrono::milliseconds gitDeadline() {
  static const std::chrono::milliseconds deadline =
      base::millisecondsSetting("OSTRIVEL_GIT_DEADLINE_MS", kGitDeadline);
  return deadline;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// `env` with configuration overrides added as GIT_CONFIG_KEY_<n> and
// GIT_CONFIG_VALUE_<n>, after any the user's own environment already holds.
// Unlike "-c key=value", which git cuts at the first "=", a key passed this
// way is taken whole, so a name from the repository cannot change which key
// an override sets.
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

// Runs the read-only git queries of one status, one after another. Each has
// a deadline, runs without a terminal (its standard input /dev/null, in a
// session of its own) and is killed at the deadline: a repository copied from
// elsewhere can make git wait for good (a named pipe as .git/HEAD or as a
// file its config includes, an include of /dev/tty). After a query was
// killed no other is asked, as each would wait the same; `timedOut` says
// which one it was.
class GitQueries {
 public:
  // Its standard output, or nullopt when git could not be started, failed or
  // was killed, or an earlier query was killed. Standard error is captured
  // and dropped.
  std::optional<std::string> run(const std::vector<std::string>& env, const std::string& dir,
                                 const std::vector<std::string>& args) {
    if (!timedOut.empty()) return std::nullopt;
    base::ProcessRequest request;
    request.argv = {"git"};
    for (std::string_view setting : kGitSettings) {
      request.argv.emplace_back("-c");
      request.argv.emplace_back(setting);
    }
    request.argv.emplace_back("-C");
    request.argv.push_back(dir);
    for (const std::string& a : args) request.argv.push_back(a);
    request.in = base::ChildStream::kNull;
    request.out = base::ChildStream::kCapture;
    request.err = base::ChildStream::kCapture;
    request.env = env;
    request.deadline = gitDeadline();
    request.noTerminal = true;
    auto r = base::runProcess(request);
    if (r && r->timedOut) {
      std::string call;
      for (const std::string& a : args) call += (call.empty() ? "" : " ") + a;
      timedOut = "git " + call + " in " + dir + " did not finish within " +
                 durationText(*request.deadline) + " and was killed; git was asked nothing more";
    }
    if (!r || !r->success()) return std::nullopt;
    return std::move(r->out);
  }

  std::string timedOut;
};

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

Result<std::string> RepoHubDir(const std::string& repo) {
  const std::string hub = base::joinPath({repo, ".ostrivel", "harness-sync"});
  // The nearest part of the hub that exists, below the repository.
  std::string existing = hub;
  while (existing != repo) {
    TRY_ASSIGN(const base::FileInfo info, base::lstatPath(existing));
    if (info.exists) break;
    existing = base::dirName(existing);
  }
  if (existing == repo) return hub;
  const auto realRepo = base::realPath(repo);
  const auto real = base::realPath(existing);
  if (!realRepo || !real || !base::isWithin(*realRepo, *real)) {
    return fail("refusing hub directory " + hub +
                ": reached through a link that leaves the repository " + repo);
  }
  return hub;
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

Result<std::optional<std::string>> readHubFile(const std::string& dir, std::string_view name,
                                               std::int64_t maxBytes) {
  return base::readFileIn(dir, name, maxBytes, base::LinkRule::kWithinDir);
}

Result<std::optional<nlohmann::json>> readJSON(const std::string& dir, std::string_view name,
                                               std::int64_t maxBytes) {
  TRY_ASSIGN(const auto text, readHubFile(dir, name, maxBytes));
  if (!text) return std::optional<nlohmann::json>();
  auto parsed = base::parseJson(*text);
  if (!parsed) return fail(parsed.error().wrap("decode " + base::joinPath(dir, name)));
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
  GitQueries git;
  // Whatever was learnt, with the query that was killed, if one was.
  const auto done = [&] {
    st.TimedOut = std::move(git.timedOut);
    return st;
  };
  auto top = git.run(env, path, {"rev-parse", "--show-toplevel"});
  if (!top) return done();
  st.IsGit = true;
  st.RepoRoot = std::string(base::trimSpace(*top));
  if (auto b = git.run(env, st.RepoRoot, {"rev-parse", "--abbrev-ref", "HEAD"})) {
    st.Branch = std::string(base::trimSpace(*b));
  }
  if (auto h = git.run(env, st.RepoRoot, {"rev-parse", "--short", "HEAD"})) {
    st.Head = std::string(base::trimSpace(*h));
  }
  // status runs the content filters of the repository's own config on files
  // whose stat data changed ("filter.<name>.clean" is a command): each filter
  // it names is replaced by one that passes the bytes through unchanged. The
  // names are listed NUL-separated, so no name can pass for two.
  const std::string probe = probeKey();
  auto keys = git.run(withConfig(env, {{probe, "1"}}), st.RepoRoot,
                      {"config", "-z", "--name-only", "--list"});
  if (!keys) return done();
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
  if (!names.empty() && !probed) return done();
  std::vector<std::pair<std::string, std::string>> overrides;
  for (const std::string& name : names) {
    overrides.emplace_back("filter." + name + ".clean", "cat");
    overrides.emplace_back("filter." + name + ".process", "");
  }
  // Submodules have configs of their own, with filters of their own.
  if (auto s = git.run(withConfig(env, overrides), st.RepoRoot,
                       {"status", "--porcelain", "--ignore-submodules=all"})) {
    st.Dirty = !base::trimSpace(*s).empty();
  }
  return done();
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
