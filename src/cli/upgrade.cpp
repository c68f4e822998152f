// The `upgrade` command (also `update`): fetches the release install script
// with curl, checks its Ed25519 signature against the release key, and only
// then runs it with sh; or prints the one shell line that does the same.
//
// Settings, from the environment:
//   OSTRIVEL_INSTALL_URL    the install script (https; plain http only to a
//                           loopback address); its signature, 64 raw bytes,
//                           is published beside it under the same name plus
//                           ".sig"
//   OSTRIVEL_RELEASE_PUBKEY the release public key, base64 of its 32 bytes
//   OSTRIVEL_DOWNLOADS_URL  the downloads page named when curl or sh is missing

#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/fs.hpp"
#include "base/http.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "bootstrap/client.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"

namespace ostrivel::cli {

namespace {

constexpr std::string_view kDefaultInstallUrl =
    "https://github.com/" OSTRIVEL_SOURCE_REPOSITORY "/releases/latest/download/install.sh";
constexpr std::string_view kDefaultDownloadsUrl =
    "https://github.com/" OSTRIVEL_SOURCE_REPOSITORY "/releases";
// The project's release signing key (public half only).
constexpr std::string_view kReleasePublicKey = "m+LvKnoNx4h8+W50c3GY6lIjLb/9PkoWBjvZdH+SbQg=";
// The DER prefix of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow.
// (It ends in a zero byte, so its length is given.)
constexpr std::string_view kEd25519SpkiPrefix{"\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00",
                                              12};
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SigBytes = 64;
// The most a download may hold: what the HTTP client takes of any answer.
constexpr std::size_t kMaxScriptBytes = base::kDefaultMaxBodyBytes;
constexpr std::string_view kTmpVar = "ostrivel_tmp";
constexpr std::string_view kStatusVar = "ostrivel_status";

struct UpgradeSettings {
  std::string installUrl;
  std::string signatureUrl;
  std::string downloadsUrl;
  std::string publicKey;  // the 32 raw bytes
  std::string protocol;   // what curl may fetch and be redirected to
};

std::string envOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(fallback);
}

bool isLoopbackHost(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// "https" for an https address; "http" for a plain http address whose host
// is a loopback address (a local test server); an error for anything else.
Result<std::string> downloadProtocol(std::string_view url) {
  if (url.starts_with("https://")) return std::string("https");
  if (url.starts_with("http://")) {
    std::string_view authority = url.substr(7);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // No user part: "http://127.0.0.1@host/" would name another host.
    if (authority.find('@') == std::string_view::npos) {
      std::string_view host = authority;
      if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
      } else {
        host = host.substr(0, host.find(':'));
      }
      if (isLoopbackHost(host)) return std::string("http");
    }
  }
  return fail("install script address must be https (plain http only to a loopback address): " +
              base::quote(url));
}

Result<UpgradeSettings> upgradeSettings() {
  UpgradeSettings s;
  s.installUrl = envOr("OSTRIVEL_INSTALL_URL", kDefaultInstallUrl);
  s.signatureUrl = s.installUrl + ".sig";
  s.downloadsUrl = envOr("OSTRIVEL_DOWNLOADS_URL", kDefaultDownloadsUrl);
  TRY_ASSIGN(s.protocol, downloadProtocol(s.installUrl));
  auto key = base::decodeBase64(envOr("OSTRIVEL_RELEASE_PUBKEY", kReleasePublicKey));
  if (!key) return fail(key.error().wrap("release public key"));
  if (key->size() != kEd25519KeyBytes) return fail("release public key: not 32 bytes");
  s.publicKey = std::move(*key);
  return s;
}

// `value` as one shell word: single quotes, each inner single quote written
// as '"'"'.
std::string shellQuote(std::string_view value) {
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') {
      out += "'\"'\"'";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

// The words handed to the install script.
std::vector<std::string> installerArgs(const std::string& version, const std::string& bindir) {
  std::vector<std::string> args = {"--force"};
  if (!version.empty() && version != "latest") {
    args.emplace_back("--version");
    args.push_back(version);
  }
  if (!bindir.empty()) {
    args.emplace_back("--bindir");
    args.push_back(bindir);
  }
  return args;
}

// The time-out as curl's --max-time takes it, in seconds.
std::string curlSeconds(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000);
  return fmt::format("{:.3f}", static_cast<double>(timeout.count()) / 1000);
}

// curl failing on an HTTP error status, quiet but for errors, following
// redirects, and fetching only over the allowed protocol; redirects may only
// lead to https. It gives up after the sources' time-out and refuses an answer
// that announces more than kMaxScriptBytes (one that does not announce its
// size is cut there by whoever reads it). The file goes to standard output.
std::vector<std::string> curlArgs(const UpgradeSettings& s, const std::string& url) {
  return {"curl",
          "--proto",
          "=" + s.protocol,
          "--proto-redir",
          "=https",
          "-fsSL",
          "--max-time",
          curlSeconds(base::outsideTimeout(bootstrap::kSourceTimeout)),
          "--max-filesize",
          std::to_string(kMaxScriptBytes),
          url};
}

// `installerArgs` as shell text: the option words bare, their values
// single-quoted.
std::string installerWords(const std::string& version, const std::string& bindir) {
  std::string out = "--force";
  if (!version.empty() && version != "latest") out += " --version " + shellQuote(version);
  if (!bindir.empty()) out += " --bindir " + shellQuote(bindir);
  return out;
}

// The one line of shell that downloads, verifies and runs, each step only
// after the one before it succeeded. The temporary directory goes at the end
// whatever happened, and the line's status is that of the step that failed
// (or the installer's): a subshell's `exit` hands it on without ending the
// shell the user pasted the line into.
std::string buildUpgradeShellCommand(const UpgradeSettings& s, const std::string& version,
                                     const std::string& bindir) {
  const std::string tmp = "\"$" + std::string(kTmpVar) + "\"";
  const std::string script = "\"$" + std::string(kTmpVar) + "/install.sh\"";
  const std::string sig = "\"$" + std::string(kTmpVar) + "/install.sh.sig\"";
  const std::string pem = "\"$" + std::string(kTmpVar) + "/release.pem\"";
  // The words of `curlArgs`, options bare and values quoted, with the output
  // path a shell variable.
  const auto curl = [&](const std::string& url, const std::string& out) {
    const std::vector<std::string> words = curlArgs(s, url);
    std::string text = words.front();
    for (std::size_t i = 1; i < words.size(); ++i) {
      text += ' ';
      text += words[i].starts_with('-') ? words[i] : shellQuote(words[i]);
    }
    return text + " -o " + out;
  };
  std::string spki(kEd25519SpkiPrefix);
  spki += s.publicKey;
  std::string cmd = std::string(kTmpVar) + "=\"$(mktemp -d)\"";
  cmd += " && " + curl(s.installUrl, script);
  cmd += " && " + curl(s.signatureUrl, sig);
  cmd += " && printf '%s\\n' '-----BEGIN PUBLIC KEY-----' " + shellQuote(base::encodeBase64(spki)) +
         " '-----END PUBLIC KEY-----' > " + pem;
  cmd += " && openssl pkeyutl -verify -pubin -inkey " + pem + " -rawin -in " + script +
         " -sigfile " + sig;
  cmd += " && sh " + script + " " + installerWords(version, bindir);
  cmd += "; " + std::string(kStatusVar) + "=$?; rm -rf " + tmp + "; (exit \"$" +
         std::string(kStatusVar) + "\")";
  return cmd;
}

void printManualUpgradeInstructions(std::ostream& err, const std::string& command,
                                    const std::string& downloadsUrl) {
  err << "automatic upgrade needs curl and sh on PATH.\n"
      << "Run this from a shell that has them:\n"
      << "  " << command << "\n"
      << "\n"
      << "Direct downloads are also available at:\n"
      << "  " << downloadsUrl << "\n";
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
  if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SigBytes) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

// Removes the download directory on every path out.
class TempDir {
 public:
  static Result<TempDir> make() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = (base != nullptr && *base != '\0') ? base : "/tmp";
    tmpl += "/ostrivel-upgrade-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return fail(base::pathError("mkdtemp", tmpl, errno));
    }
    return TempDir(std::move(tmpl));
  }
  TempDir(TempDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir& operator=(TempDir&&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// A child with our own standard streams, no deadline.
Status runPassThrough(std::vector<std::string> argv, std::string_view what) {
  base::ProcessRequest request;
  request.argv = std::move(argv);
  request.in = base::ChildStream::kInherit;
  request.out = base::ChildStream::kInherit;
  request.err = base::ChildStream::kInherit;
  TRY_ASSIGN(const base::ProcessResult ran, base::runProcess(request));
  if (!ran.success()) return fail(Error(ran.statusText()).wrap(what));
  return {};
}

// What curl fetches from `url`, read from its standard output and never
// more than kMaxScriptBytes of it: curl is stopped once it hands over more,
// so an answer without end fills neither memory nor a disk. curl's own
// messages go to our standard error.
Result<std::string> download(const UpgradeSettings& s, const std::string& url) {
  const std::string what = "download " + url;
  base::ProcessRequest request;
  request.argv = curlArgs(s, url);
  request.in = base::ChildStream::kInherit;
  request.out = base::ChildStream::kCapture;
  request.err = base::ChildStream::kInherit;
  request.maxOut = kMaxScriptBytes;
  TRY_ASSIGN(base::ProcessResult ran, base::runProcess(request));
  if (ran.outOverLimit) {
    return fail(
        Error("answer over the " + base::byteSizeText(kMaxScriptBytes) + " limit").wrap(what));
  }
  if (!ran.success()) return fail(Error(ran.statusText()).wrap(what));
  return std::move(ran.out);
}

Status performUpgrade(const UpgradeSettings& s, const std::string& version,
                      const std::string& bindir) {
  TRY_ASSIGN(const std::string scriptText, download(s, s.installUrl));
  TRY_ASSIGN(const std::string sigText, download(s, s.signatureUrl));
  if (!ed25519Verify(s.publicKey, scriptText, sigText)) {
    return fail("install script " + s.installUrl +
                ": signature does not verify against the release key; not run");
  }
  TRY_ASSIGN(const TempDir dir, TempDir::make());
  const std::string script = dir.path() + "/install.sh";
  TRY(base::writeFileAtomic(script, scriptText, 0600));

  std::vector<std::string> run = {"sh", script};
  for (std::string& a : installerArgs(version, bindir)) run.push_back(std::move(a));
  return runPassThrough(std::move(run), "install script");
}

}  // namespace

int cmdUpgrade(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("upgrade");
  const std::string& version = fs.stringFlag("version", "latest", "release channel or version");
  const std::string& bindir =
      fs.stringFlag("bindir", "", "install directory passed through to install.sh");
  const bool& printOnly =
      fs.boolFlag("print", false, "print the upgrade command without running it");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  auto settings = upgradeSettings();
  if (!settings) {
    io.err << "upgrade failed: " << settings.error().message << "\n";
    return 1;
  }
  const std::string command = buildUpgradeShellCommand(*settings, version, bindir);
  if (printOnly) {
    io.out << command << "\n";
    return 0;
  }
  if (!base::lookPath("curl") || !base::lookPath("sh")) {
    printManualUpgradeInstructions(io.err, command, settings->downloadsUrl);
    return 1;
  }
  io.out << "==> upgrading Ostrivel with:\n    " << command << "\n";
  // The children write to the same descriptors.
  io.out.flush();
  io.err.flush();
  if (auto done = performUpgrade(*settings, version, bindir); !done) {
    io.err << "upgrade failed: " << done.error().message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrivel::cli
