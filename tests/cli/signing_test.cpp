// End-to-end tests of `ostrivel sign`, `verify-sig`, `seal` and `unseal` on
// the real binary, with the key directory in a temporary directory.

#include "signing/signing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/shell.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::testing {
namespace {

std::string lineAfter(const std::string& text, const std::string& prefix) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return "";
  const auto from = at + prefix.size();
  return text.substr(from, text.find('\n', from) - from);
}

constexpr char kSignedBundle[] =
    "{\n  \"schema_version\": \"kestrove.v1\",\n  \"memories\": null\n}";

// One home per test: the keys below it, no signer or config setting from the
// environment of the test run, and the commands run inside it.
class SigningCommands : public ::testing::Test {
 protected:
  SigningCommands() {
    dir_.write("b.json", kSignedBundle);
    env_ = {{"KESTROVE_KEY_DIR", dir_ / "keys"},
            {"KESTROVE_SIGNER", std::nullopt},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"HOME", dir_ / "home"}};
  }

  RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
    return runOstrivel(args, input, env_, dir_.path());
  }

  TempDir dir_;
  std::map<std::string, std::optional<std::string>> env_;
};

TEST_F(SigningCommands, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string err;
  };
  const Case cases[] = {
      {{"sign"}, 2, "error: --in required\n"},
      {{"sign", "--out", "x.sig"}, 2, "error: --in required\n"},
      {{"verify-sig", "--sig", "b.json.sig"}, 2, "error: --in required\n"},
      {{"seal", "--in", "b.json"}, 2, "error: --in and --out required\n"},
      {{"seal", "--out", "b.zevo"}, 2, "error: --in and --out required\n"},
      {{"unseal", "--in", "b.zevo"}, 2, "error: --in and --out required\n"},
      {{"seal", "--in", "b.json", "--out", "b.zevo", "--words", "5"},
       2,
       "error: --words must be between 6 and 15 for a generated passphrase (got 5)\n"},
      {{"seal", "--in", "b.json", "--out", "b.zevo", "--words", "16"},
       2,
       "error: --words must be between 6 and 15 for a generated passphrase (got 16)\n"},
      {{"sign", "--in", "missing.json"}, 1, "read: open missing.json: no such file or directory\n"},
      {{"seal", "--in", "missing.json", "--out", "b.zevo"},
       1,
       "read: open missing.json: no such file or directory\n"},
      {{"unseal", "--in", "missing.zevo", "--out", "p.json"},
       1,
       "read: open missing.zevo: no such file or directory\n"},
      {{"verify-sig", "--in", "missing.json"},
       1,
       "read bundle: open missing.json: no such file or directory\n"},
      {{"verify-sig", "--in", "b.json"},
       1,
       "read sig: open b.json.sig: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const RunResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.exit);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"b.json"}) << "nothing may be written";
}

TEST_F(SigningCommands, UsageTexts) {
  const RunResult seal = run({"seal", "-h"});
  EXPECT_EQ(seal.exitCode, 0);
  EXPECT_EQ(seal.err,
            "Usage of seal:\n"
            "  -in string\n"
            "    \tplaintext bundle (e.g. clean.json)\n"
            "  -out string\n"
            "    \toutput sealed blob (e.g. clean.zevo)\n"
            "  -passphrase string\n"
            "    \tpassphrase (omit to auto-generate a 7-word one)\n"
            "  -words int\n"
            "    \tword count when auto-generating a passphrase, 6 to 15 (default 7)\n");
  const RunResult verify = run({"verify-sig", "--help"});
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_EQ(verify.err,
            "Usage of verify-sig:\n"
            "  -in string\n"
            "    \tbundle file\n"
            "  -pin string\n"
            "    \toptional pinned public key (base64) \u2014 require this exact signer\n"
            "  -sig string\n"
            "    \tsig file (default: <in>.sig)\n");
  EXPECT_EQ(run({"sign", "--bogus"}).exitCode, 2);
  EXPECT_EQ(run({"unseal", "--help"}).exitCode, 0);
}

TEST_F(SigningCommands, SignThenVerify) {
  const RunResult sign = run({"sign", "--in", "b.json"});
  ASSERT_EQ(sign.exitCode, 0) << sign.err;
  EXPECT_EQ(sign.err, "");
  const std::string sig = dir_.read("b.json.sig");
  ASSERT_FALSE(sig.empty());
  EXPECT_NE(sig.back(), '\n');
  EXPECT_EQ(modeOf(dir_ / "b.json.sig"), 0644u);
  EXPECT_EQ(modeOf(dir_ / "keys"), 0700u);
  EXPECT_EQ(modeOf(dir_ / "keys/kestrove_ed25519"), 0600u);
  EXPECT_FALSE(dir_.exists("home/.config")) << "the key directory setting wins";

  // The record read by python's json module.
  dir_.write("fields.py",
             "import json, sys\n"
             "r = json.load(open(sys.argv[1]))\n"
             "print(list(r) == ['algorithm', 'signature', 'public_key', 'signer_id', "
             "'bundle_sha'], r['algorithm'])\n"
             "print(r['public_key'])\nprint(r['signer_id'])\nprint(r['bundle_sha'])\n"
             "print(r['signature'])\n");
  const ShellResult fields =
      shell("python3 " + shellQuote(dir_ / "fields.py") + " " + shellQuote(dir_ / "b.json.sig"));
  ASSERT_EQ(fields.status, 0) << fields.out;
  std::vector<std::string> f;
  for (std::size_t at = 0; at < fields.out.size();) {
    const auto end = fields.out.find('\n', at);
    f.push_back(fields.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], "True ed25519");
  const std::string pub = f[1], signer = f[2], sha = f[3];
  EXPECT_EQ(sha,
            shell("sha256sum " + shellQuote(dir_ / "b.json") + " | cut -c1-64").out.substr(0, 64));
  EXPECT_EQ(sign.out,
            "signed b.json \u2192 b.json.sig\n"
            "  signer_id  : " +
                signer +
                "\n"
                "  public_key : " +
                pub +
                "\n"
                "  bundle_sha : " +
                sha +
                "\n"
                "\n"
                "share the .sig alongside the bundle. Recipients verify with:\n"
                "  ostrivel verify-sig --in b.json --sig b.json.sig\n");
  EXPECT_TRUE(signer.starts_with("kestrove@"));

  // The openssl command checks the signature with the public key alone.
  dir_.write("pub.b64", "MCowBQYDK2VwAyEA");  // DER prefix of an Ed25519 public key
  const ShellResult ossl =
      shell("cd " + shellQuote(dir_.path()) + " && { cat pub.b64; echo -n " + shellQuote(pub) +
            "; } | base64 -d > pub.der && echo -n " + shellQuote(f[4]) +
            " | base64 -d > sig.bin && openssl pkeyutl -verify -pubin -keyform DER -inkey pub.der "
            "-rawin -in b.json -sigfile sig.bin");
  EXPECT_EQ(ossl.status, 0) << ossl.out;
  EXPECT_NE(ossl.out.find("Signature Verified Successfully"), std::string::npos) << ossl.out;

  const std::string fieldLines =
      "signer_id : " + signer + "\npublic_key: " + pub + "\nbundle_sha: " + sha + "\n";
  const RunResult valid = run({"verify-sig", "--in", "b.json"});
  EXPECT_EQ(valid.exitCode, 0);
  EXPECT_EQ(valid.err, "");
  EXPECT_EQ(valid.out, fieldLines +
                           "\n\u2713 signature VALID\n"
                           "  signer NOT pinned: this checks integrity only, not who signed. Pass "
                           "--pin <public_key> with the signer's known key to check the signer.\n");

  const RunResult pinned = run({"verify-sig", "--in", "b.json", "--pin", pub + "\n"});
  EXPECT_EQ(pinned.exitCode, 0);
  EXPECT_EQ(
      pinned.out,
      fieldLines + "\n\u2713 signature VALID\n  signer pinned: the public key matches --pin\n");

  const RunResult stranger = run(
      {"verify-sig", "--in", "b.json", "--pin", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="});
  EXPECT_EQ(stranger.exitCode, 1);
  EXPECT_EQ(stranger.out, fieldLines +
                              "\n\u2717 signature INVALID\n  signer's public key does not match "
                              "pinned key \u2014 different signer, untrusted\n");

  // Re-indented: the same JSON, other bytes.
  dir_.write("b.json", "{\"schema_version\": \"kestrove.v1\", \"memories\": null}");
  const RunResult changed = run({"verify-sig", "--in", "b.json", "--sig", "b.json.sig"});
  EXPECT_EQ(changed.exitCode, 1);
  EXPECT_EQ(changed.out, fieldLines +
                             "\n\u2717 signature INVALID\n  bundle SHA256 does not match sig's "
                             "recorded SHA \u2014 content was modified\n");

  dir_.write("b.json", kSignedBundle);
  dir_.write("bad.sig", "not json");
  const RunResult garbage = run({"verify-sig", "--in", "b.json", "--sig", "bad.sig"});
  EXPECT_EQ(garbage.exitCode, 1);
  EXPECT_TRUE(garbage.out.starts_with("\n\u2717 signature INVALID\n  parse sig json: "))
      << garbage.out;

  // A second signature reuses the key: the same record.
  ASSERT_EQ(run({"sign", "--in", "b.json", "--out", "again.sig"}).exitCode, 0);
  EXPECT_EQ(dir_.read("again.sig"), sig);
}

TEST_F(SigningCommands, SignFailures) {
  dir_.write("keys", "a file where the key directory goes");
  const RunResult blocked = run({"sign", "--in", "b.json"});
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err, "sign: create key dir: mkdir " + (dir_ / "keys") + ": not a directory\n");
  EXPECT_FALSE(dir_.exists("b.json.sig"));

  // Without a home or a setting the keys have nowhere to go: an error, and
  // nothing below the current directory.
  env_["KESTROVE_KEY_DIR"] = std::nullopt;
  env_["HOME"] = std::nullopt;
  const RunResult homeless = run({"sign", "--in", "b.json"});
  EXPECT_EQ(homeless.exitCode, 1);
  EXPECT_EQ(homeless.err,
            "sign: key dir: no home directory (HOME is not set); set KESTROVE_KEY_DIR\n");
  EXPECT_FALSE(dir_.exists(".config"));
  EXPECT_FALSE(dir_.exists("b.json.sig"));
}

TEST_F(SigningCommands, SealWithAGeneratedPassphraseAndUnsealAtThePrompt) {
  const RunResult seal = run({"seal", "--in", "b.json", "--out", "b.zevo"});
  ASSERT_EQ(seal.exitCode, 0) << seal.err;
  EXPECT_EQ(seal.err, "");
  const std::string passphrase = lineAfter(seal.out, "(needed to unseal):\n\n     ");
  const std::size_t size = sizeof kSignedBundle - 1;
  EXPECT_EQ(seal.out, "sealed " + std::to_string(size) + " \u2192 " + std::to_string(size + 49) +
                          " bytes \u2192 b.zevo\n\n"
                          "   Passphrase (needed to unseal):\n\n"
                          "     " +
                          passphrase +
                          "\n\n"
                          "   Share the file + passphrase via SEPARATE channels (e.g. AirDrop "
                          "the file,\n"
                          "   text the passphrase). Anyone with both can decrypt; anyone with "
                          "only one cannot.\n");
  EXPECT_EQ(std::count(passphrase.begin(), passphrase.end(), '-'), 6) << passphrase;
  EXPECT_EQ(modeOf(dir_ / "b.zevo"), 0600u);
  EXPECT_EQ(dir_.read("b.zevo").substr(0, 4), "ZEVO");

  const RunResult unseal = run({"unseal", "--in", "b.zevo", "--out", "p.json"}, passphrase + "\n");
  ASSERT_EQ(unseal.exitCode, 0) << unseal.err;
  EXPECT_EQ(unseal.err, "Passphrase: ");
  EXPECT_EQ(unseal.out, "unsealed " + std::to_string(size + 49) + " \u2192 " +
                            std::to_string(size) + " bytes \u2192 p.json\n");
  EXPECT_EQ(dir_.read("p.json"), kSignedBundle);
  EXPECT_EQ(modeOf(dir_ / "p.json"), 0600u);

  for (const char* words : {"0", "-2"}) {
    SCOPED_TRACE(words);
    const RunResult r = run({"seal", "--in", "b.json", "--out", "w.zevo", "--words", words});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string p = lineAfter(r.out, "(needed to unseal):\n\n     ");
    EXPECT_EQ(std::count(p.begin(), p.end(), '-'), 6) << p;
  }
  const RunResult eight = run({"seal", "--in", "b.json", "--out", "w.zevo", "--words", "8"});
  const std::string p = lineAfter(eight.out, "(needed to unseal):\n\n     ");
  EXPECT_EQ(std::count(p.begin(), p.end(), '-'), 7) << p;
}

// The seal command's --words and the MCP tool's "words" take one range: the
// bounds the tool's schema advertises are the counts both accept, and one
// past them both refuse in the same words.
TEST_F(SigningCommands, SealWordCountsShareOneRangeWithTheMcpTool) {
  auto words = [](const std::string& passphrase) {
    return std::count(passphrase.begin(), passphrase.end(), '-') + 1;
  };
  auto call = [](int id, const std::string& n) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"kestrove_seal","arguments":{"bundle":{},"words":)" +
           n + "}}}\n";
  };
  const RunResult list =
      run({"mcp"}, std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})") + "\n");
  ASSERT_EQ(list.exitCode, 0) << list.err;
  int lo = 0, hi = 0;
  const nlohmann::json listed = nlohmann::json::parse(list.out);
  for (const auto& tool : listed["result"]["tools"]) {
    if (tool["name"] != "kestrove_seal") continue;
    lo = tool["inputSchema"]["properties"]["words"]["minimum"];
    hi = tool["inputSchema"]["properties"]["words"]["maximum"];
  }
  ASSERT_EQ(lo, 6);
  ASSERT_EQ(hi, 15);

  const RunResult mcp = run({"mcp"}, call(1, std::to_string(lo)) + call(2, std::to_string(hi)) +
                                         call(3, std::to_string(lo - 1)) +
                                         call(4, std::to_string(hi + 1)));
  ASSERT_EQ(mcp.exitCode, 0) << mcp.err;
  std::vector<nlohmann::json> replies;
  std::size_t from = 0;
  for (std::size_t nl; (nl = mcp.out.find('\n', from)) != std::string::npos; from = nl + 1) {
    replies.push_back(nlohmann::json::parse(mcp.out.substr(from, nl - from)));
  }
  ASSERT_EQ(replies.size(), 4u) << mcp.out;
  auto structured = [](const nlohmann::json& r) { return r["result"]["structuredContent"]; };
  auto text = [](const nlohmann::json& r) { return r["error"]["message"].get<std::string>(); };
  EXPECT_EQ(words(structured(replies[0])["passphrase"]), lo) << replies[0];
  EXPECT_EQ(words(structured(replies[1])["passphrase"]), hi) << replies[1];
  EXPECT_EQ(replies[2]["error"]["code"], -32000) << replies[2];
  EXPECT_EQ(text(replies[2]), "words must be between 6 and 15 for a generated passphrase (got 5)");
  EXPECT_EQ(text(replies[3]),
            "words must be between 6 and 15 for a generated passphrase (got 16)");

  for (const int n : {lo, hi}) {
    const RunResult r =
        run({"seal", "--in", "b.json", "--out", "w.zevo", "--words", std::to_string(n)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(words(lineAfter(r.out, "(needed to unseal):\n\n     ")), n);
  }
  const RunResult below = run({"seal", "--in", "b.json", "--out", "x.zevo", "--words", "5"});
  EXPECT_EQ(below.exitCode, 2);
  EXPECT_EQ(below.err, "error: --" + text(replies[2]) + "\n");
  EXPECT_FALSE(dir_.exists("x.zevo"));
  EXPECT_NE(run({"seal", "-h"}).err.find("word count when auto-generating a passphrase, 6 to 15"),
            std::string::npos);
}

TEST_F(SigningCommands, GivenPassphrasesAreNeverShownAndKeepTheirBlanks) {
  const RunResult seal =
      run({"seal", "--in", "b.json", "--out", "b.zevo", "--passphrase", " two words "});
  ASSERT_EQ(seal.exitCode, 0) << seal.err;
  EXPECT_EQ(seal.out.find("two words"), std::string::npos);
  EXPECT_EQ(seal.out.find("Passphrase"), std::string::npos);
  EXPECT_NE(seal.out.find("Share the file + passphrase"), std::string::npos);

  // The whole line typed at the prompt, blanks kept, without its line break.
  struct Case {
    std::string typed;
    int exit;
  };
  for (const Case& c : {Case{" two words \n", 0}, Case{" two words \r\n", 0}, Case{" two\n", 1},
                        Case{"two words\n", 1}, Case{"\n", 1}, Case{"", 1}}) {
    SCOPED_TRACE(c.typed);
    ::unlink((dir_ / "p.json").c_str());
    const RunResult r = run({"unseal", "--in", "b.zevo", "--out", "p.json"}, c.typed);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    if (c.exit == 0) {
      EXPECT_EQ(dir_.read("p.json"), kSignedBundle);
    } else {
      EXPECT_EQ(r.err,
                "Passphrase: unseal: decryption failed (wrong passphrase or tampered blob)\n");
      EXPECT_FALSE(dir_.exists("p.json"));
    }
  }
  const RunResult flag =
      run({"unseal", "--in", "b.zevo", "--out", "p.json", "--passphrase", " two words "});
  EXPECT_EQ(flag.exitCode, 0) << flag.err;
  EXPECT_EQ(flag.err, "");
}

TEST_F(SigningCommands, UnsealRefusesWhatIsNotAnIntactBlob) {
  ASSERT_EQ(run({"seal", "--in", "b.json", "--out", "b.zevo", "--passphrase", "pw"}).exitCode, 0);
  const std::string blob = dir_.read("b.zevo");
  struct Case {
    const char* name;
    std::string blob;
    std::string err;
  };
  const std::string decrypt = "unseal: decryption failed (wrong passphrase or tampered blob)\n";
  std::string salt = blob, body = blob, tag = blob;
  salt[6] ^= 1;
  body[40] ^= 1;
  tag[tag.size() - 1] ^= 1;
  const Case cases[] = {
      {"plain JSON", "{\"a\": 1}", "unseal: sealed blob too short\n"},
      {"JSON bundle", std::string(kSignedBundle),
       "unseal: not a kestrove-sealed blob (bad magic)\n"},
      {"salt changed", salt, decrypt},
      {"ciphertext changed", body, decrypt},
      {"tag changed", tag, decrypt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write("x.zevo", c.blob);
    const RunResult r = run({"unseal", "--in", "x.zevo", "--out", "p.json", "--passphrase", "pw"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(dir_.exists("p.json"));
  }
}

TEST_F(SigningCommands, OutputModes) {
  // An existing sealed or signature file keeps its mode; the plaintext is
  // 0600 even over a file that others could read.
  dir_.write("old.zevo", "old", 0640);
  dir_.write("old.sig", "old", 0600);
  dir_.write("plain.json", "old", 0644);
  ASSERT_EQ(run({"seal", "--in", "b.json", "--out", "old.zevo", "--passphrase", "pw"}).exitCode, 0);
  ASSERT_EQ(run({"sign", "--in", "b.json", "--out", "old.sig"}).exitCode, 0);
  ASSERT_EQ(
      run({"unseal", "--in", "old.zevo", "--out", "plain.json", "--passphrase", "pw"}).exitCode, 0);
  EXPECT_EQ(modeOf(dir_ / "old.zevo"), 0640u);
  EXPECT_EQ(modeOf(dir_ / "old.sig"), 0600u);
  EXPECT_EQ(modeOf(dir_ / "plain.json"), 0600u);
  EXPECT_EQ(dir_.read("plain.json"), kSignedBundle);
}

// The format as another implementation writes and reads it: python's
// hashlib.scrypt and AES-GCM from the cryptography package.
TEST_F(SigningCommands, SealedFilesTravelToAndFromAnIndependentImplementation) {
  dir_.write("zevo.py", R"PY(
import hashlib, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
def key(passphrase, salt):
    return hashlib.scrypt(passphrase, salt=salt, n=32768, r=8, p=1, maxmem=64 << 20, dklen=32)
mode, src, dst, passphrase = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4].encode()
data = open(src, "rb").read()
if mode == "open":
    assert data[:5] == b"ZEVO\x01"
    out = AESGCM(key(passphrase, data[5:21])).decrypt(data[21:33], data[33:], None)
else:
    salt, nonce = os.urandom(16), os.urandom(12)
    out = b"ZEVO\x01" + salt + nonce + AESGCM(key(passphrase, salt)).encrypt(nonce, data, None)
open(dst, "wb").write(out)
)PY");
  const std::string py = "cd " + shellQuote(dir_.path()) + " && python3 zevo.py ";
  ASSERT_EQ(run({"seal", "--in", "b.json", "--out", "ours.zevo", "--passphrase", "a b"}).exitCode,
            0);
  const ShellResult opened = shell(py + "open ours.zevo ours.json 'a b'");
  ASSERT_EQ(opened.status, 0) << opened.out << " (python3 with the cryptography package is needed)";
  EXPECT_EQ(dir_.read("ours.json"), kSignedBundle);

  const ShellResult sealed = shell(py + "seal b.json theirs.zevo 'c d'");
  ASSERT_EQ(sealed.status, 0) << sealed.out;
  const RunResult r = run({"unseal", "--in", "theirs.zevo", "--out", "theirs.json"}, "c d\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(dir_.read("theirs.json"), kSignedBundle);
}

// At a terminal the passphrase is read with echo off, and echo comes back
// when the read ends, also when Ctrl-C ends the process at the prompt.
TEST_F(SigningCommands, TerminalEchoAtThePrompt) {
  ASSERT_EQ(run({"seal", "--in", "b.json", "--out", "b.zevo", "--passphrase", "x y"}).exitCode, 0);
  dir_.write("echo_check.py", R"PY(
import fcntl, os, pty, subprocess, sys, termios, time
binary, mode = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
def controlling_terminal():
    # A session of its own with the terminal as its controlling one, so that
    # Ctrl-C typed there reaches it as SIGINT.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
child = subprocess.Popen([binary, "unseal", "--in", "b.zevo", "--out", "p.json"],
                         stdin=slave, stdout=subprocess.PIPE, stderr=slave,
                         start_new_session=True, preexec_fn=controlling_terminal)
def echo():
    return bool(termios.tcgetattr(slave)[3] & termios.ECHO)
seen, deadline = b"", time.time() + 20
while b"Passphrase: " not in seen and time.time() < deadline:
    seen += os.read(master, 100)
time.sleep(0.2)
during = echo()
if mode == "type":
    os.write(master, b"x y\n")
else:
    os.write(master, b"\x03")  # Ctrl-C, as the terminal sends it
child.wait(timeout=20)
print(during, echo(), child.returncode)
)PY");
  const std::string cmd = "cd " + shellQuote(dir_.path()) + " && python3 echo_check.py " +
                          shellQuote(OSTRIVEL_BIN) + " ";
  const ShellResult typed = shell(cmd + "type", false);
  EXPECT_EQ(typed.out, "False True 0\n");
  EXPECT_EQ(dir_.read("p.json"), kSignedBundle);
  ::unlink((dir_ / "p.json").c_str());
  const ShellResult interrupted = shell(cmd + "interrupt", false);
  EXPECT_EQ(interrupted.out, "False True -2\n") << "echo off while typing, back on after SIGINT";
  EXPECT_FALSE(dir_.exists("p.json"));
}

// First signatures on a machine started at once make one key pair: every run
// succeeds, the ones that lose the race sign with the winner's key, and no
// key file is lost or left over.
TEST_F(SigningCommands, ConcurrentFirstSignaturesShareOneKeyPair) {
  constexpr int kRuns = 8;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::string keys = dir_ / ("keys" + std::to_string(round));
    std::string script = "cd " + shellQuote(dir_.path()) + " && export KESTROVE_KEY_DIR=" +
                         shellQuote(keys) + " && unset KESTROVE_SIGNER XDG_CONFIG_HOME; ";
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(round) + "-" + std::to_string(i);
      script += "(" + shellQuote(OSTRIVEL_BIN) + " sign --in b.json --out s" + n +
                ".sig >/dev/null 2>err" + n + "; echo $? >rc" + n + ") & ";
    }
    script += "wait";
    ASSERT_EQ(shell(script).status, 0);

    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(keys)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kestrove_ed25519", "kestrove_ed25519.pub",
                                               "signer_id"}));
    const std::string pub = dir_.read("keys" + std::to_string(round) + "/kestrove_ed25519.pub");
    for (int i = 0; i < kRuns; ++i) {
      const std::string n = std::to_string(round) + "-" + std::to_string(i);
      EXPECT_EQ(dir_.read("rc" + n), "0\n") << dir_.read("err" + n);
      if (!dir_.exists("s" + n + ".sig")) continue;
      const auto v = signing::VerifyPinned(kSignedBundle, dir_.read("s" + n + ".sig"), pub);
      EXPECT_TRUE(v.valid()) << n << ": " << (v.valid() ? "" : v.Outcome.error().message);
    }
  }
}

}  // namespace
}  // namespace ostrivel::testing
