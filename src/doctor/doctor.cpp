#include "doctor/doctor.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>

#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "doctor/statfs.hpp"

namespace ostrivel::doctor {

namespace {

#define OSTRIVEL_DOCTOR_STR_(x) #x
#define OSTRIVEL_DOCTOR_STR(x) OSTRIVEL_DOCTOR_STR_(x)
// The compiler that built the program stands for its runtime.
constexpr std::string_view kRuntimeLabel = "gcc";
constexpr std::string_view kRuntimeVersion = OSTRIVEL_DOCTOR_STR(__GNUC__) "." OSTRIVEL_DOCTOR_STR(
    __GNUC_MINOR__) "." OSTRIVEL_DOCTOR_STR(__GNUC_PATCHLEVEL__);
#undef OSTRIVEL_DOCTOR_STR
#undef OSTRIVEL_DOCTOR_STR_

constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "amd64";
constexpr std::string_view kManifestName = "kestrove-manifest.json";
constexpr std::size_t kManifestWarnAbove = 3;
constexpr std::size_t kManifestsListed = 10;

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

std::string_view tick(bool ok) {
  return ok ? "[ok]" : "[missing]";
}

// Every entry directly in `dir`, hidden ones included; 0 when unreadable.
std::int64_t countFiles(const std::string& dir) {
  auto entries = base::listDir(dir);
  return entries ? static_cast<std::int64_t>(entries->size()) : 0;
}

std::string harnessSummary(const std::string& root) {
  std::int64_t skills = countFiles(base::joinPath(root, "skills"));
  if (skills == 0) skills = countFiles(base::joinPath(root, "prompts"));
  std::int64_t memories = countFiles(base::joinPath({root, "projects", "-", "memory"}));
  if (memories == 0) memories = countFiles(base::joinPath(root, "memory"));
  if (memories == 0) memories = countFiles(base::joinPath({root, ".cursor", "rules"}));
  const std::int64_t hooks = countFiles(base::joinPath(root, "hooks"));
  return fmt::format("skills={} mem/rules={} hooks={}", skills, memories, hooks);
}

// Keeps the status line of the last answer: each answer of a redirect chain
// starts with its own.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    auto* status = static_cast<std::string*>(user);
    const std::size_t sp = line.find(' ');
    *status = sp == std::string_view::npos
                  ? std::string()
                  : std::string(base::trimChars(line.substr(sp + 1), " \t\r\n"));
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

Settings settingsFromEnvironment() {
  Settings s;
  s.githubApiUrl = envOr("OSTRIVEL_GITHUB_API_URL", "https://api.github.com");
  s.anthropicApiUrl = envOr("OSTRIVEL_ANTHROPIC_API_URL", "https://api.anthropic.com");
  s.diskFree = diskFreeGB;
  return s;
}

std::vector<HarnessInfo> detectHarnesses(const std::string& home) {
  std::vector<HarnessInfo> rows;
  if (home.empty()) return rows;
  static constexpr std::pair<std::string_view, std::string_view> kCandidates[] = {
      {"claude-code", ".claude"},
      {"cursor", ".cursor"},
      {"codex", ".codex"},
      {"openclaw", ".openclaw"}};
  for (const auto& [tool, dir] : kCandidates) {
    const std::string root = base::joinPath(home, dir);
    auto info = base::statPath(root);
    if (!info || !info->exists || info->type != base::FileType::Directory) continue;
    rows.push_back(
        HarnessInfo{std::string(tool), root, true, countFiles(root), harnessSummary(root)});
  }
  return rows;
}

std::vector<std::string> findOrphanManifests(const std::string& home,
                                             std::chrono::milliseconds deadline) {
  std::vector<std::string> paths;
  if (home.empty() || !base::isAbsPath(home)) return paths;
  base::ProcessRequest request;
  request.argv = {"find", home,    "-maxdepth",        "4",    "-name", std::string(kManifestName),
               "-not", "-path", "*/node_modules/*", "-not", "-path", "*/.git/*"};
  request.err = base::ChildStream::kNull;
  request.deadline = deadline;
  auto run = base::runProcess(request);
  // find exits 1 when some directory could not be read; what it printed for
  // the rest of the tree still stands.
  if (!run || run->timedOut || (run->exitCode != 0 && run->exitCode != 1)) return paths;
  for (const std::string_view line : base::splitNewline(run->out)) {
    const std::string_view path = base::trimSpace(line);
    if (!path.empty()) paths.emplace_back(path);
  }
  return paths;
}

NetworkCheck checkReachable(std::string name, std::string url, std::chrono::milliseconds timeout) {
  NetworkCheck check;
  check.Name = std::move(name);
  check.URL = std::move(url);
  const auto started = std::chrono::steady_clock::now();
  std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
  if (!h) {
    check.Note = "http client unavailable";
    return check;
  }
  std::string statusLine;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h.get(), CURLOPT_URL, check.URL.c_str());
  curl_easy_setopt(h.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "ostrivel/doctor");
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &statusLine);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  const CURLcode rc = curl_easy_perform(h.get());
  check.Latency = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  if (rc != CURLE_OK) {
    if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY) {
      check.Note = "DNS resolution failed";
    } else {
      check.Note = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      if (!check.Note.empty() && check.Note[0] >= 'A' && check.Note[0] <= 'Z') {
        check.Note[0] = static_cast<char>(check.Note[0] - 'A' + 'a');
      }
    }
    return check;
  }
  long code = 0;
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &code);
  check.Reachable = code >= 1 && code <= 499;
  // "404 Not Found": the code and the server's reason, or the usual one.
  if (statusLine.empty() || statusLine.find(' ') == std::string::npos) {
    statusLine = base::statusText(static_cast<int>(code));
  }
  check.Note = statusLine;
  return check;
}

Report Run(std::string_view version) {
  return Run(version, settingsFromEnvironment());
}

Report Run(std::string_view version, const Settings& settings) {
  Report r;
  r.KestroveVersion = std::string(version);
  r.RuntimeVersion = std::string(kRuntimeVersion);
  r.OS = std::string(kOs);
  r.Arch = std::string(kArch);
  if (const char* home = std::getenv("HOME"); home != nullptr) r.HomeDir = home;

  r.AnthropicKeySet = envSet("ANTHROPIC_API_KEY");
  r.OpenAIKeySet = envSet("OPENAI_API_KEY");
  r.GithubTokenSet = envSet("GITHUB_TOKEN");

  r.Harnesses = detectHarnesses(r.HomeDir);
  r.OrphanManifests = findOrphanManifests(r.HomeDir, settings.findDeadline);
  r.DiskFreeGB =
      r.HomeDir.empty() ? -1 : (settings.diskFree ? settings.diskFree : diskFreeGB)(r.HomeDir);
  r.NetworkChecks.push_back(
      checkReachable("GitHub API", settings.githubApiUrl, settings.httpTimeout));
  r.NetworkChecks.push_back(
      checkReachable("Anthropic API", settings.anthropicApiUrl, settings.httpTimeout));

  if (!r.AnthropicKeySet) {
    r.Warnings.emplace_back("ANTHROPIC_API_KEY is not set — optional synthesis will be skipped.");
  }
  if (!r.GithubTokenSet) {
    r.Warnings.emplace_back(
        "GITHUB_TOKEN is not set — GitHub bootstrap is rate-limited to 60 req/hour.");
  }
  if (r.Harnesses.empty()) {
    r.Warnings.emplace_back(
        "No AI agent harnesses detected in $HOME — migration won't have a source. Try `ostrivel "
        "build --github <username> --to codex` to build a first setup.");
  }
  for (const NetworkCheck& c : r.NetworkChecks) {
    if (!c.Reachable) r.Warnings.push_back(fmt::format("{} unreachable: {}", c.Name, c.Note));
  }
  if (r.OrphanManifests.size() > kManifestWarnAbove) {
    r.Warnings.push_back(
        fmt::format("{} kestrove-manifest.json files found scattered in $HOME — consider "
                    "consolidating or cleaning up stale imports.",
                    r.OrphanManifests.size()));
  }
  if (r.DiskFreeGB >= 0 && r.DiskFreeGB < 1) {
    r.Errors.push_back(fmt::format(
        "Less than 1GB free in $HOME ({:.2f} GB) — writer output may fail.", r.DiskFreeGB));
  }
  return r;
}

void Report::Print(std::ostream& w) const {
  w << "── Ostrivel doctor ──\n";
  if (!KestroveVersion.empty()) w << "ostrivel " << KestroveVersion << "\n";
  w << kRuntimeLabel << " " << RuntimeVersion << " on " << OS << "/" << Arch << "\n";
  w << fmt::format("HOME: {}  ({:.1f} GB free)\n", HomeDir, DiskFreeGB);
  w << "\nAPI keys (presence only — values never read):\n";
  w << "  ANTHROPIC_API_KEY: " << tick(AnthropicKeySet) << "\n";
  w << "  OPENAI_API_KEY   : " << tick(OpenAIKeySet) << "\n";
  w << "  GITHUB_TOKEN     : " << tick(GithubTokenSet) << "\n";
  w << "\nInstalled harnesses:\n";
  if (Harnesses.empty()) w << "  (none detected)\n";
  for (const HarnessInfo& h : Harnesses) {
    w << fmt::format("  {:<12} {}  —  {}\n", h.Tool, h.Root, h.Summary);
  }
  w << "\nNetwork checks:\n";
  for (const NetworkCheck& c : NetworkChecks) {
    const std::string latency =
        c.Reachable
            ? fmt::format(" ({}ms)",
                          std::chrono::duration_cast<std::chrono::milliseconds>(c.Latency).count())
            : std::string();
    w << fmt::format("  {:<30} {}{}  {}\n", c.Name, tick(c.Reachable), latency, c.Note);
  }
  w << "\n";
  if (!OrphanManifests.empty()) {
    w << "Found " << OrphanManifests.size() << " kestrove-manifest.json files:\n";
    for (std::size_t i = 0; i < OrphanManifests.size() && i < kManifestsListed; ++i) {
      w << "  " << OrphanManifests[i] << "\n";
    }
    if (OrphanManifests.size() > kManifestsListed) {
      w << "  ... and " << OrphanManifests.size() - kManifestsListed << " more\n";
    }
    w << "\n";
  }
  if (!Warnings.empty()) {
    w << "Warnings:\n";
    for (const std::string& s : Warnings) w << "  ! " << s << "\n";
    w << "\n";
  }
  if (!Errors.empty()) {
    w << "Errors (fix these before proceeding):\n";
    for (const std::string& s : Errors) w << "  x " << s << "\n";
    w << "\n";
  }
  if (Warnings.empty() && Errors.empty()) w << "All checks passed. You're ready to Ostrivel.\n";
}

std::string EncodeJson(const Report& r) {
  std::string out;
  base::JsonWriter j(out);
  const auto stringList = [&](std::string_view key, const std::vector<std::string>& list) {
    j.key(key);
    if (list.empty()) {
      j.null();
      return;
    }
    j.beginArray();
    for (const std::string& s : list) j.string(s);
    j.endArray();
  };
  j.beginObject();
  j.stringMember("KestroveVersion", r.KestroveVersion);
  j.stringMember("RuntimeVersion", r.RuntimeVersion);
  j.stringMember("OS", r.OS);
  j.stringMember("Arch", r.Arch);
  j.stringMember("HomeDir", r.HomeDir);
  j.key("DiskFreeGB");
  // statfs figures are finite; a value that is not still gives valid JSON.
  if (!j.number(r.DiskFreeGB)) j.integer(-1);
  j.boolMember("AnthropicKeySet", r.AnthropicKeySet);
  j.boolMember("OpenAIKeySet", r.OpenAIKeySet);
  j.boolMember("GithubTokenSet", r.GithubTokenSet);
  j.key("Harnesses");
  if (r.Harnesses.empty()) {
    j.null();
  } else {
    j.beginArray();
    for (const HarnessInfo& h : r.Harnesses) {
      j.beginObject();
      j.stringMember("Tool", h.Tool);
      j.stringMember("Root", h.Root);
      j.boolMember("Exists", h.Exists);
      j.integerMember("FileSize", h.FileSize);
      j.stringMember("Summary", h.Summary);
      j.endObject();
    }
    j.endArray();
  }
  stringList("OrphanManifests", r.OrphanManifests);
  j.key("NetworkChecks");
  j.beginArray();
  for (const NetworkCheck& c : r.NetworkChecks) {
    j.beginObject();
    j.stringMember("Name", c.Name);
    j.stringMember("URL", c.URL);
    j.boolMember("Reachable", c.Reachable);
    j.integerMember("Latency", static_cast<std::int64_t>(c.Latency.count()));
    j.stringMember("Note", c.Note);
    j.endObject();
  }
  j.endArray();
  stringList("Warnings", r.Warnings);
  stringList("Errors", r.Errors);
  j.endObject();
  return out;
}

}  // namespace ostrivel::doctor
