// The `upgrade` command: the printed command for each set of flags, and full
// runs against a local server whose install script is signed well or badly.
// Nothing is ever installed: the `sh` first on PATH is a recorder of ours.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::cli {
namespace {

using ostrivel::testing::EnvOverrides;
using ostrivel::testing::HttpFixtureServer;
using ostrivel::testing::HttpReply;
using ostrivel::testing::runOstrivel;
using ostrivel::testing::RunResult;
using ostrivel::testing::shell;
using ostrivel::testing::shellQuote;
using ostrivel::testing::statusReply;
using ostrivel::testing::TempDir;

// A throwaway Ed25519 key pair standing in for the release key.
class TestKey {
 public:
  // Every object generates its own pair, so a signature made by a second TestKey does not verify
  // against the first one's public key.
  TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~TestKey() { EVP_PKEY_free(key_); }
  // The destructor frees a raw pointer, so a copy would free the same key twice.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  // Gives the 32 raw key bytes in Base64, without any PEM or DER wrapping, which is the form the
  // tests pass in OSTRIVEL_RELEASE_PUBKEY.
  [[nodiscard]] std::string publicBase64() const {
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_, raw, &len), 1);
    return base::encodeBase64(std::string(reinterpret_cast<char*>(raw), len));
  }

  [[nodiscard]] std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument stays null and the whole message is
    // signed in a single call rather than in updates.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_), 1);
    unsigned char sig[64];
    // Goes in as the size of the buffer and comes back as the number of bytes written, 64 for
    // Ed25519.
    std::size_t len = sizeof sig;
    EXPECT_EQ(
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()),
        1);
    return std::string(reinterpret_cast<char*>(sig), len);
  }

 private:
  EVP_PKEY* key_;
};

std::string systemPath() {
  const char* p = std::getenv("PATH");
  return p != nullptr ? p : "/usr/bin:/bin";
}

HttpReply bodyReply(std::string b) {
  HttpReply r;
  r.body = std::move(b);
  return r;
}

// Served and signed from this one constant. Both uses turn it into a std::string that ends before
// the terminating zero, so the signature covers exactly the bytes sent.
constexpr char kScript[] = "#!/bin/sh\necho installing \"$@\"\n";

// A work directory with a recording `sh` (and optionally a recording `curl`)
// in bin/, a private TMPDIR, and the server holding the install script.
class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder keeps its arguments and the script it was handed, and
    // exits with $FAKE_SH_EXIT.
    dir_.write("bin/sh",
               "#!/bin/bash\nprintf '%s\\n' \"$@\" > \"$RECORD_DIR/sh-args\"\n"
               "cat \"$1\" > \"$RECORD_DIR/sh-script\"\nexit \"${FAKE_SH_EXIT:-0}\"\n",
               0755);
    dir_.mkdir("tmp");
    dir_.mkdir("record");
    // The default routes are a script with a good signature. Tests that need a failure replace one
    // of them after this has run.
    server_.route("/install.sh", bodyReply(kScript));
    server_.route("/install.sh.sig", bodyReply(key_.sign(kScript)));
  }

  // Builds the environment for one run with the given PATH. The key and the server address come
  // from this fixture's own objects, so the signatures made by key_ are the ones the command
  // accepts.
  EnvOverrides env(const std::string& path) const {
    return {{"PATH", path},
            {"TMPDIR", dir_ / "tmp"},
            {"RECORD_DIR", dir_ / "record"},
            {"OSTRIVEL_INSTALL_URL", server_.url() + "/install.sh"},
            {"OSTRIVEL_RELEASE_PUBKEY", key_.publicBase64()},
            {"OSTRIVEL_DOWNLOADS_URL", "https://downloads.example/ostrivel"}};
  }
  // The recorder's directory comes first and hides the system's sh, while curl and the other
  // programs are still found in the rest of PATH.
  EnvOverrides env() const { return env(dir_ / "bin" + ":" + systemPath()); }

  // The recorder writes its argument file at the start of a run and nothing removes it, so a test
  // that expects a later run not to happen must delete the file first.
  [[nodiscard]] bool shRan() const { return dir_.exists("record/sh-args"); }

  TempDir dir_;
  TestKey key_;
  HttpFixtureServer server_;
};

TEST_F(UpgradeTest, PrintedCommandForEachFlagSet) {
  const std::string url = server_.url() + "/install.sh";
  // The part of the printed line that is the same for all flags. The script's address is plain
  // http on the test server, so curl is held to http for the request itself, yet redirects may
  // only go to https. The size limit is 16 * 1024 * 1024 = 16777216 bytes.
  const std::string steps =
      "ostrivel_tmp=\"$(mktemp -d)\" && curl --proto '=http' --proto-redir '=https' -fsSL "
      "--max-time '30' --max-filesize '16777216' '" +
      url +
      "' -o \"$ostrivel_tmp/install.sh\" && curl --proto '=http' --proto-redir '=https' "
      "-fsSL --max-time '30' --max-filesize '16777216' '" +
      url +
      ".sig' -o \"$ostrivel_tmp/install.sh.sig\" && printf '%s\\n' "
      "'-----BEGIN PUBLIC KEY-----' '";
  struct Case {
    std::vector<std::string> flags;
    std::string run;     // the installer words as printed
    std::string echoed;  // as the shell hands them on, one [word] each
  };
  // "latest" and an empty version add no --version word, and the version comes before the
  // directory whatever the order of the flags. A quote inside a value closes the quoted part,
  // stands in double quotes and opens a new part, so it's is printed as 'it'"'"'s'.
  const std::vector<Case> cases = {
      {{}, "--force", "[--force]"},
      {{"--version", "latest"}, "--force", "[--force]"},
      {{"--version", ""}, "--force", "[--force]"},
      {{"--version", "v1.2.3"}, "--force --version 'v1.2.3'", "[--force][--version][v1.2.3]"},
      {{"--version", "it's"}, "--force --version 'it'\"'\"'s'", "[--force][--version][it's]"},
      {{"--bindir", "/opt/my tools"},
       "--force --bindir '/opt/my tools'",
       "[--force][--bindir][/opt/my tools]"},
      {{"--bindir=/b", "--version=v2"},
       "--force --version 'v2' --bindir '/b'",
       "[--force][--version][v2][--bindir][/b]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.run);
    std::vector<std::string> args = {"upgrade", "--print"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    // No curl and no sh on PATH: --print needs neither.
    const RunResult r = runOstrivel(args, "", env(dir_ / "empty"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The public key stands between the two compared parts and differs from run to run, so the
    // line is matched by its start and its end.
    EXPECT_TRUE(r.out.starts_with(steps)) << r.out;
    EXPECT_TRUE(
        r.out.ends_with(" && openssl pkeyutl -verify -pubin -inkey "
                        "\"$ostrivel_tmp/release.pem\" -rawin -in "
                        "\"$ostrivel_tmp/install.sh\" -sigfile "
                        "\"$ostrivel_tmp/install.sh.sig\" && sh "
                        "\"$ostrivel_tmp/install.sh\" " +
                        c.run +
                        "; ostrivel_status=$?; rm -rf \"$ostrivel_tmp\"; "
                        "(exit \"$ostrivel_status\")\n"))
        << r.out;
    // A real shell splits the printed words again. printf repeats its format for each argument, so
    // '/opt/my tools' must come out as one [/opt/my tools] and not as two brackets.
    EXPECT_EQ(shell("printf '[%s]' " + c.run).out, c.echoed);
  }
  // Printing only builds the text; neither the script nor its signature is fetched.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpgradeTest, DefaultsAreHttpsOnly) {
  // Without the two overrides the command falls back on its built-in address and key, so these are
  // what the printed line must show. This run also uses "update", which is accepted as another
  // name of the command.
  EnvOverrides e = env();
  e["OSTRIVEL_INSTALL_URL"] = std::nullopt;
  e["OSTRIVEL_RELEASE_PUBKEY"] = std::nullopt;
  const RunResult r = runOstrivel({"update", "--print"}, "", e);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("curl --proto '=https' --proto-redir '=https' -fsSL --max-time '30' "
                       "--max-filesize '16777216' 'https://"),
            std::string::npos)
      << r.out;
  // The project's release key, as the PEM the verification step writes.
  EXPECT_NE(r.out.find("'-----BEGIN PUBLIC KEY-----' "
                       "'MCowBQYDK2VwAyEAm+LvKnoNx4h8+W50c3GY6lIjLb/9PkoWBjvZdH+SbQg=' "
                       "'-----END PUBLIC KEY-----'"),
            std::string::npos)
      << r.out;
}

TEST_F(UpgradeTest, AddressesOtherThanHttpsOrLoopbackHttpAreRefused) {
  for (const char* url :
       {"http://example.com/install.sh", "http://127.0.0.1@example.com/i.sh",
        "http://127.0.0.1.example.com/i.sh", "file:///etc/passwd", "ftp://127.0.0.1/i.sh"}) {
    SCOPED_TRACE(url);
    EnvOverrides e = env();
    e["OSTRIVEL_INSTALL_URL"] = url;
    // Printing is refused as well as running, so no command line holding such an address is ever
    // handed to the user.
    for (const char* mode : {"--print", "--version=latest"}) {
      const RunResult r = runOstrivel({"upgrade", mode}, "", e);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with("upgrade failed: install script address must be https"))
          << r.err;
    }
  }
  EnvOverrides e = env();
  // Eight Base64 characters hold at most six bytes, so this decodes to less than the 32 an Ed25519
  // key needs and is refused for its length.
  e["OSTRIVEL_RELEASE_PUBKEY"] = "c2hvcnQ=";
  const RunResult r = runOstrivel({"upgrade"}, "", e);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "upgrade failed: release public key: not 32 bytes\n");
  EXPECT_FALSE(shRan());
}

TEST_F(UpgradeTest, AGoodSignatureRunsTheScriptWithItsArguments) {
  const RunResult r =
      runOstrivel({"upgrade", "--version", "v1.2.3", "--bindir", "/opt/my bin"}, "", env());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("==> upgrading Ostrivel with:\n    ostrivel_tmp=")) << r.out;
  ASSERT_TRUE(shRan());
  // The recorder writes one argument per line: first the path of the downloaded script, then the
  // installer's flags. "/opt/my bin" on a single line shows that the space did not split it.
  const std::string args = dir_.read("record/sh-args");
  EXPECT_TRUE(args.starts_with(dir_ / "tmp/ostrivel-upgrade-")) << args;
  EXPECT_TRUE(args.ends_with("/install.sh\n--force\n--version\nv1.2.3\n--bindir\n/opt/my bin\n"))
      << args;
  // The recorder copied the script while it was running, which is the only chance to see it, since
  // the download directory is removed afterwards.
  EXPECT_EQ(dir_.read("record/sh-script"), kScript);
  // The download directory is gone afterwards.
  EXPECT_EQ(dir_.list(), (std::vector<std::string>{"bin/", "bin/sh", "record/", "record/sh-args",
                                                   "record/sh-script", "tmp/"}));
}

TEST_F(UpgradeTest, WhatDoesNotVerifyIsNeverRun) {
  struct Case {
    const char* name;
    std::optional<std::string> sig;  // nullopt: no signature published
    std::string expect;
  };
  const std::string other = "#!/bin/sh\necho something else\n";
  // Each signature fails for a different reason: right key over other bytes, 63 of the 64 bytes,
  // no bytes at all, right bytes under another key. The last case publishes none, so the run stops
  // at the download and never gets to the verification.
  const std::vector<Case> cases = {
      {"signature of other bytes", key_.sign(other), "signature does not verify"},
      {"truncated signature", key_.sign(kScript).substr(0, 63), "signature does not verify"},
      {"empty signature", std::string(), "signature does not verify"},
      {"signed by another key", TestKey().sign(kScript), "signature does not verify"},
      {"no signature published", std::nullopt,
       "download " + server_.url() + "/install.sh.sig: exit status 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the signature's route changes from case to case; the script stays the one from SetUp,
    // so the signature alone decides the result.
    if (c.sig) {
      server_.route("/install.sh.sig", bodyReply(*c.sig));
    } else {
      server_.route("/install.sh.sig", statusReply(404));
    }
    const RunResult r = runOstrivel({"upgrade"}, "", env());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("upgrade failed: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
    EXPECT_FALSE(shRan());
    // Nothing downloaded is left behind.
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"bin/", "bin/sh", "record/", "tmp/"}));
  }
}

TEST_F(UpgradeTest, AFailedDownloadOrScriptFails) {
  server_.route("/install.sh", statusReply(503));
  RunResult r = runOstrivel({"upgrade"}, "", env());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("upgrade failed: download " + server_.url() + "/install.sh: exit status 22"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(shRan());

  // With the script back and SetUp's signature still in place, verification passes and the
  // recorder runs. Its status 3 appears in the message only; the command itself exits with 1.
  server_.route("/install.sh", bodyReply(kScript));
  EnvOverrides e = env();
  e["FAKE_SH_EXIT"] = "3";
  r = runOstrivel({"upgrade"}, "", e);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.ends_with("upgrade failed: install script: exit status 3\n")) << r.err;
  EXPECT_TRUE(shRan());
}

// The download has the limits of the sources' answers: a server that stalls
// is given up at the time-out, and an answer that never ends is cut at
// 16 MiB, so the run ends with a message saying which, without filling the
// temporary directory or running anything.
TEST_F(UpgradeTest, ADownloadThatStallsOrNeverEndsIsStopped) {
  HttpReply stalled = bodyReply(kScript);
  stalled.truncate = true;
  // Longer than both the one-second time-out set below and the ten-second bound on the run, so a
  // client that waited for the server would fail the test.
  stalled.stallAfterHalf = std::chrono::seconds(20);
  HttpReply endless = bodyReply("echo again\n");
  endless.endless = true;
  // 64 MiB, four times the download limit, so that the server stops at some point even if the
  // client never hangs up.
  endless.endlessCap = std::size_t{64} << 20;
  struct Case {
    std::string name;
    HttpReply reply;
    std::string failure;
  };
  const std::string download = "upgrade failed: download " + server_.url() + "/install.sh: ";
  // curl exits with 28 when its time limit is reached. The answer that is too large is reported in
  // words instead of a status.
  const std::vector<Case> cases = {
      {"stalled", stalled, download + "exit status 28\n"},
      {"endless", endless, download + "answer over the 16 MiB limit\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.route("/install.sh", c.reply);
    EnvOverrides e = env();
    e["OSTRIVEL_HTTP_TIMEOUT_MS"] = "1000";
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = runOstrivel({"upgrade"}, "", e);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with(c.failure)) << r.err;
    EXPECT_FALSE(shRan());
    EXPECT_EQ(dir_.list(), (std::vector<std::string>{"bin/", "bin/sh", "record/", "tmp/"}));
  }
  // Read no further than the limit and what the pipes and sockets hold.
  EXPECT_LT(server_.endlessBytesSent(), std::size_t{40} << 20);
}

TEST_F(UpgradeTest, MissingCurlOrShRunsNothing) {
  // A recording curl beside the recording sh, each alone on PATH.
  dir_.write("only-curl/curl", "#!/bin/bash\ntouch \"$RECORD_DIR/curl-ran\"\n", 0755);
  // A copy of the recorder that stands alone in its directory. It names /bin/bash by its full
  // path, so it can start although PATH holds no other program.
  dir_.write("only-sh/sh", dir_.read("bin/sh"), 0755);
  for (const std::string& path : {dir_ / "only-curl", dir_ / "only-sh"}) {
    SCOPED_TRACE(path);
    const RunResult r = runOstrivel({"upgrade"}, "", env(path));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // When a program is missing, the command to run by hand and the downloads address go to the
    // error stream, and standard output stays empty.
    EXPECT_TRUE(
        r.err.starts_with("automatic upgrade needs curl and sh on PATH.\n"
                          "Run this from a shell that has them:\n  ostrivel_tmp="))
        << r.err;
    EXPECT_TRUE(
        r.err.ends_with("\n\nDirect downloads are also available at:\n"
                        "  https://downloads.example/ostrivel\n"))
        << r.err;
    EXPECT_FALSE(dir_.exists("record/curl-ran"));
    EXPECT_FALSE(shRan());
  }
  // The programs are looked for before any download, so the server saw no request in either case.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpgradeTest, ThePrintedCommandVerifiesBeforeRunningToo) {
  // The printed line calls the openssl program to verify, so the test cannot run on a machine
  // without it.
  if (shell("command -v openssl >/dev/null").status != 0) GTEST_SKIP() << "no openssl";
  // Prints the command afresh, stores it as a script and runs it with the recorder first on PATH.
  // The server's routes at that moment decide what is downloaded.
  const auto runPrinted = [&] {
    const RunResult printed = runOstrivel({"upgrade", "--print", "--version", "v9.9"}, "", env());
    EXPECT_EQ(printed.exitCode, 0);
    dir_.write("printed.sh", printed.out);
    // bash runs the line; the `sh` it calls is the recorder.
    return shell("env PATH=" + shellQuote(dir_ / "bin" + ":" + systemPath()) + " TMPDIR=" +
                 shellQuote(dir_ / "tmp") + " RECORD_DIR=" + shellQuote(dir_ / "record") +
                 " bash " + shellQuote(dir_ / "printed.sh"));
  };
  runPrinted();
  ASSERT_TRUE(shRan());
  EXPECT_TRUE(dir_.read("record/sh-args").ends_with("/install.sh\n--force\n--version\nv9.9\n"));
  EXPECT_EQ(dir_.read("record/sh-script"), kScript);

  ::unlink((dir_ / "record/sh-args").c_str());
  // Signed with the right key but over other bytes, so the key and the length of the signature are
  // fine and only the match with the script fails.
  server_.route("/install.sh.sig", bodyReply(key_.sign("tampered")));
  const auto bad = runPrinted();
  EXPECT_NE(bad.out.find("Signature Verification Failure"), std::string::npos) << bad.out;
  EXPECT_FALSE(shRan());
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

// The printed line, run by sh, ends with the status of the step that failed,
// or the installer's, and leaves no temporary directory on any path.
TEST_F(UpgradeTest, ThePrintedCommandExitsWithTheFailingStepsStatus) {
  if (shell("command -v openssl >/dev/null").status != 0) GTEST_SKIP() << "no openssl";
  // Printed once for all cases: the text depends on the addresses and the key, not on what the
  // server answers, and only the answers change below.
  const RunResult printed = runOstrivel({"upgrade", "--print"}, "", env());
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  dir_.write("printed.sh", printed.out);
  struct Case {
    std::string name;
    // Changes the server's routes before the run; the changes stay in force for the cases that
    // follow.
    std::function<void()> arrange;
    std::string installerExit;
    int status;
    bool ran;
  };
  // The order matters, as each case starts from the routes the one before it left. "signature 404"
  // first puts the script back that "script 404" took away, and "installer fails" restores a good
  // signature so that the recorder is reached and can exit with 3.
  const std::vector<Case> cases = {
      {"installed", [] {}, "0", 0, true},
      // curl -f exits 22 on an HTTP error status.
      {"script 404", [&] { server_.route("/install.sh", statusReply(404)); }, "0", 22, false},
      {"signature 404",
       [&] {
         server_.route("/install.sh", bodyReply(kScript));
         server_.route("/install.sh.sig", statusReply(404));
       },
       "0", 22, false},
      {"bad signature", [&] { server_.route("/install.sh.sig", bodyReply(key_.sign("tampered"))); },
       "0", 1, false},
      {"installer fails", [&] { server_.route("/install.sh.sig", bodyReply(key_.sign(kScript))); },
       "3", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ::unlink((dir_ / "record/sh-args").c_str());
    // /bin/sh runs the line; the `sh` it calls is the recorder.
    const auto r = shell("env PATH=" + shellQuote(dir_ / "bin" + ":" + systemPath()) + " TMPDIR=" +
                         shellQuote(dir_ / "tmp") + " RECORD_DIR=" + shellQuote(dir_ / "record") +
                         " FAKE_SH_EXIT=" + c.installerExit + " /bin/sh " +
                         shellQuote(dir_ / "printed.sh"));
    // The line saves the status before it removes the directory and exits with the saved value, so
    // a successful rm does not turn a 22 or a 3 into 0.
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_EQ(shRan(), c.ran);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
  }
}

}  // namespace
}  // namespace ostrivel::cli
