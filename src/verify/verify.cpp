#include "verify/verify.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "base/dir_read.hpp"
#include "base/fs.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "base/unique_fd.hpp"

namespace ostrivel::verify {
namespace {

constexpr std::string_view kPass = "pass";
constexpr std::string_view kFail = "fail";
constexpr std::string_view kSkip = "skip";

using Fd = base::UniqueFd;

// The text as the readers take it from a main file: a writer guards a line
// of an item's text that a reader would take for a heading, a fence or a
// description (one backslash after its indent), and the reader drops that
// backslash again. Fed in pieces; the line state carries over.
class UnguardedText {
 public:
  void append(std::string_view in, std::string& out) {
    for (const char c : in) {
      if (pendingSlash_) {
        pendingSlash_ = false;
        if (c != '#' && c != '`' && c != '~' && c != '_') out += '\\';
      }
      if (lineStart_ && c == '\\') {
        pendingSlash_ = true;
        lineStart_ = false;
        continue;
      }
      out += c;
      if (c == '\n') {
        lineStart_ = true;
      } else if (c != ' ' && c != '\t') {
        lineStart_ = false;
      }
    }
  }

 private:
  bool lineStart_ = true;
  bool pendingSlash_ = false;
};

// Keeps of `window` only as much as a phrase of `size` bytes cut at its end
// needs.
void keepTail(std::string& window, std::size_t size) {
  if (window.size() >= size) window.erase(0, window.size() - (size - 1));
}

// Whether the file the path-only descriptor `fd` stands for holds `phrase`,
// as written or as a reader takes the file's guarded lines; nullopt when it
// cannot be read. Opening it again through /proc opens that very file,
// whatever has been renamed or linked since it was looked at. The file is
// read in pieces, keeping only as much of each as a phrase cut at its end
// needs.
std::optional<bool> holdsPhrase(int fd, std::string_view phrase) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd);
  const Fd file(::open(proc.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  std::string window;
  std::string unguarded;
  UnguardedText reader;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return false;
    const std::string_view piece(buf, static_cast<std::size_t>(n));
    window.append(piece);
    reader.append(piece, unguarded);
    if (window.find(phrase) != std::string::npos) return true;
    if (unguarded.find(phrase) != std::string::npos) return true;
    keepTail(window, phrase.size());
    keepTail(unguarded, phrase.size());
  }
}

class Verifier {
 public:
  explicit Verifier(const std::string& root) : root_(root) {
    if (auto real = base::realPath(root)) realRoot_ = std::move(*real);
  }

  // The manifest's bytes: a regular file inside the root (a link to it is
  // followed only while it stays there), never a named pipe or a device,
  // and not larger than kMaxManifestBytes.
  ostrivel::Result<std::string> readManifest() const {
    const std::string path = base::joinPath(root_, manifest::kManifestFileName);
    TRY_ASSIGN(auto text, base::readFileIn(root_, manifest::kManifestFileName,
                                          static_cast<std::int64_t>(kMaxManifestBytes),
                                          base::LinkRule::kWithinDir));
    if (!text) return fail(base::pathError("open", path, ENOENT));
    return std::move(*text);
  }

  // Status and reason of a check whose location is `location`.
  std::pair<std::string_view, std::string> check(const std::string& location,
                                                 const std::string& phrase) const {
    const std::string missing = "expected file missing: " + location;
    // The location taken as relative, whatever separators it starts with;
    // one that climbs out of the root is never looked up.
    std::string_view rel = location;
    while (rel.starts_with('/')) rel.remove_prefix(1);
    const std::string clean = base::cleanPath(rel);
    if (clean == "." || clean == ".." || clean.starts_with("../")) return {kFail, missing};
    const std::string path = base::joinPath(root_, clean);

    // A path-only descriptor: nothing is opened for reading yet, so a link
    // that leads to a device or out of the root does no harm by being looked at.
    const Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return {kFail, missing};
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return {kFail, missing};
    const std::optional<std::string> real = base::pathOfFd(fd.get());
    if (realRoot_.empty() || !real || !base::isWithin(realRoot_, *real)) {
      return {kFail, "expected file reached through a link that leaves the root: " + location};
    }
    if (!S_ISREG(st.st_mode)) return {kFail, "expected file unreadable"};
    if (phrase.empty()) return {kPass, ""};
    const std::optional<bool> holds = holdsPhrase(fd.get(), phrase);
    if (!holds) return {kFail, "expected file unreadable"};
    if (!*holds) {
      return {kFail, "recall phrase " + base::quote(trunc(phrase, 30)) + " missing from file"};
    }
    return {kPass, ""};
  }

 private:
  std::string root_;
  std::string realRoot_;  // empty when the root cannot be resolved
};

// "2026-03-01 09:30:15Z", or the offset's sign and hours ("+02").
std::string shownTime(const base::Time& t) {
  const base::CivilTime c = base::civil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (t.offsetSeconds == 0) return out + "Z";
  const int hours = (t.offsetSeconds < 0 ? -t.offsetSeconds : t.offsetSeconds) / 3600;
  return out + fmt::format("{}{:02d}", t.offsetSeconds < 0 ? '-' : '+', hours);
}

// `text` padded with blanks to `width` bytes, never cut.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

}  // namespace

std::string trunc(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(base::cutUtf8(text, n == 0 ? 0 : n - 1));
  out += "\u2026";
  return out;
}

std::string_view initHint(std::string_view targetTool) {
  if (targetTool == "codex") return "prompts/0-kestrove-init.md";
  if (targetTool == "cursor") return ".cursor/rules/0-kestrove-init.mdc";
  if (targetTool == "continue") return "rules/0-kestrove-init.md";
  if (targetTool == "openclaw") return "skills/0-kestrove-init/SKILL.md";
  return "0-kestrove-init.md (or target equivalent)";
}

ostrivel::Result<Result> Run(const std::string& root) {
  const Verifier verifier(root);
  auto text = verifier.readManifest();
  if (!text) return fail(text.error().wrap("reading manifest"));
  ostrivel::Result<manifest::Manifest> parsed = fail("out of memory");
  try {
    parsed = manifest::Parse(*text);
  } catch (const std::bad_alloc&) {
    // `parsed` keeps its error.
  }
  if (!parsed) return fail(parsed.error().wrap("parsing manifest"));
  text->clear();
  text->shrink_to_fit();

  Result r;
  r.Root = root;
  r.TargetTool = parsed->TargetTool;
  r.Manifest = std::move(*parsed);
  r.Checks.reserve(r.Manifest.Checks.size());
  for (const manifest::Check c : r.Manifest.Checks) {
    CheckResult cr{c.ID, c.Kind, c.Name, c.ExpectedLocation, "", ""};
    if (c.ExpectedLocation.empty()) {
      cr.Status = kSkip;
      cr.Reason = "no on-disk artifact (level-0 cannot verify; see kestrove-init.md for level-1+)";
    } else {
      auto [status, reason] = verifier.check(c.ExpectedLocation, c.RecallPhrase);
      cr.Status = status;
      cr.Reason = std::move(reason);
    }
    if (cr.Status == kPass) {
      ++r.Passed;
    } else if (cr.Status == kFail) {
      ++r.Failed;
    } else {
      ++r.Skipped;
    }
    r.Checks.push_back(std::move(cr));
  }
  return r;
}

void Print(std::ostream& out, const Result& r) {
  out << "Ostrivel verify \u2014 " << r.TargetTool << " (root=" << r.Root << ")\n";
  out << "Source: " << r.Manifest.SourceTool
      << " \u00b7 Imported: " << shownTime(r.Manifest.ImportedAt) << "\n";
  out << "Level-0 results: " << r.Passed << " passed, " << r.Failed << " failed, " << r.Skipped
      << " deferred (need LLM)\n\n";
  for (const CheckResult& c : r.Checks) {
    if (c.Status == kFail) {
      out << "  FAIL  " << padded(c.Kind, 10) << " " << c.Name << " :: " << c.Reason << "\n";
    }
  }
  for (const CheckResult& c : r.Checks) {
    if (c.Status == kPass) out << "  pass  " << padded(c.Kind, 10) << " " << c.Name << "\n";
  }
  for (const CheckResult& c : r.Checks) {
    if (c.Status == kSkip) {
      out << "  skip  " << padded(c.Kind, 10) << " " << c.Name << " :: " << c.Reason << "\n";
    }
  }
  if (!r.Manifest.KnownDegradations.empty()) {
    out << "\nKnown degradations (documented at import time):\n";
    for (const manifest::Degradation& d : r.Manifest.KnownDegradations) {
      out << "  - " << d.Kind << ": " << d.Reason << " (source=" << d.SourceCount
          << " target=" << d.TargetCount << ")\n";
    }
  }
  if (!r.Manifest.TargetLimitations.empty()) {
    out << "\nTarget-tool limitations:\n";
    for (const std::string& l : r.Manifest.TargetLimitations) out << "  - " << l << "\n";
  }
  out << "\nLevel 1-3 checks (agent recognizes / recalls / behaves) run automatically\n"
      << "when the target agent reads `" << initHint(r.TargetTool) << "` on its first session.\n";
}

void Encode(base::JsonWriter& w, const Result& r) {
  w.beginObject();
  w.stringMember("Root", r.Root);
  w.stringMember("TargetTool", r.TargetTool);
  // The manifest in its own file form, indented to sit one level down: the
  // encoder writes line breaks only between tokens, never inside a string.
  const std::string encoded = manifest::Encode(r.Manifest);
  std::string nested;
  nested.reserve(encoded.size() + encoded.size() / 8);
  for (const char ch : encoded) {
    nested += ch;
    if (ch == '\n') nested += "  ";
  }
  w.key("Manifest");
  w.raw(nested);
  w.key("Checks");
  if (r.Checks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const CheckResult& c : r.Checks) {
      w.beginObject();
      w.stringMember("ID", c.ID);
      w.stringMember("Kind", c.Kind);
      w.stringMember("Name", c.Name);
      w.stringMember("Location", c.Location);
      w.stringMember("Status", c.Status);
      w.stringMember("Reason", c.Reason);
      w.endObject();
    }
    w.endArray();
  }
  w.integerMember("Passed", r.Passed);
  w.integerMember("Failed", r.Failed);
  w.integerMember("Skipped", r.Skipped);
  w.endObject();
}

}  // namespace ostrivel::verify
