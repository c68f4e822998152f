// Ed25519 signatures: the primitives against RFC 8032 and the openssl
// command, the key directory and its files, and every check of a record.

#include "signing/signing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "base/base64.hpp"
#include "signing/sha.hpp"
#include "support/scoped_env.hpp"
#include "support/shell.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"

namespace ostrivel::signing {
namespace {

using ostrivel::testing::modeOf;
using ostrivel::testing::unhex;
using testing::ScopedEnv;
using testing::TempDir;

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Vector {
    const char* seed;
    const char* pub;
    const char* message;
    const char* signature;
  };
  // RFC 8032 section 7.1, tests 1 to 3.
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
       "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
       "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
       "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.pub);
    const std::string seed = unhex(v.seed), message = unhex(v.message);
    const std::string pub = unhex(v.pub), signature = unhex(v.signature);
    auto derived = ed25519PublicKey(seed);
    ASSERT_TRUE(derived) << derived.error().message;
    EXPECT_EQ(*derived, pub);
    auto sig = ed25519Sign(seed + pub, message);
    ASSERT_TRUE(sig) << sig.error().message;
    EXPECT_EQ(*sig, signature);
    EXPECT_TRUE(ed25519Verify(pub, message, signature));
    std::string flipped = signature;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(ed25519Verify(pub, message, flipped));
    EXPECT_FALSE(ed25519Verify(pub, message + "x", signature));
    EXPECT_FALSE(ed25519Verify(pub, message, signature.substr(1)));
  }
}

TEST(Sha, HexDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A key directory of its own in a temporary directory, and no signer
// setting, whatever the environment of the test run holds.
class KeyDirTest : public ::testing::Test {
 protected:
  KeyDirTest()
      : keyDir_(dir_ / "config/keys"),
        env_("KESTROVE_KEY_DIR", keyDir_),
        signer_("KESTROVE_SIGNER", std::nullopt),
        oldMask_(::umask(022)) {}
  ~KeyDirTest() override { ::umask(oldMask_); }

  std::string path(std::string_view name) const { return keyDir_ + "/" + std::string(name); }

  Signed signOrDie(std::string_view data) {
    auto s = SignBytes(data);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : Signed{};
  }

  TempDir dir_;
  std::string keyDir_;
  ScopedEnv env_;
  ScopedEnv signer_;
  mode_t oldMask_;
};

TEST_F(KeyDirTest, FirstSignatureMakesTheKeysAndLaterOnesReuseThem) {
  const Signed first = signOrDie("bundle bytes");
  EXPECT_EQ(modeOf(dir_ / "config"), 0700u) << "parents are made private too";
  EXPECT_EQ(modeOf(keyDir_), 0700u);
  EXPECT_EQ(modeOf(path(kPrivateKeyFile)), 0600u);
  EXPECT_EQ(modeOf(path(kPublicKeyFile)), 0644u);
  EXPECT_EQ(modeOf(path(kSignerIDFile)), 0600u);
  const std::string priv = dir_.read("config/keys/kestrove_ed25519");
  const std::string pub = dir_.read("config/keys/kestrove_ed25519.pub");
  EXPECT_EQ(priv.size(), 88u);
  EXPECT_EQ(pub.size(), 44u);
  EXPECT_EQ(base::decodeBase64(priv)->substr(32), *base::decodeBase64(pub));
  EXPECT_EQ(dir_.read("config/keys/signer_id"), "kestrove@" + hostName());

  EXPECT_EQ(first.Record.Algorithm, "ed25519");
  EXPECT_EQ(first.Record.PublicKey, pub);
  EXPECT_EQ(first.Record.SignerID, "kestrove@" + hostName());
  EXPECT_EQ(first.Record.BundleSHA, sha256Hex("bundle bytes"));
  EXPECT_EQ(first.Record.Signature.size(), 88u);
  EXPECT_TRUE(VerifyBytes("bundle bytes", first.Serialized).valid());

  // Ed25519 is deterministic: the same bytes give the same record.
  const Signed second = signOrDie("bundle bytes");
  EXPECT_EQ(second.Serialized, first.Serialized);
  EXPECT_EQ(dir_.read("config/keys/kestrove_ed25519"), priv);
}

TEST_F(KeyDirTest, SerialisedRecordHasItsExactForm) {
  ScopedEnv signer("KESTROVE_SIGNER", " <ops&dev> ");
  const Signed s = signOrDie("");
  EXPECT_EQ(s.Record.SignerID, " <ops&dev> ") << "the variable is used as it stands";
  EXPECT_FALSE(dir_.exists("config/keys/signer_id")) << "nor is the id file written";
  EXPECT_EQ(s.Record.BundleSHA, sha256Hex(""));
  EXPECT_EQ(s.Serialized, "{\n  \"algorithm\": \"ed25519\",\n  \"signature\": \"" +
                              s.Record.Signature + "\",\n  \"public_key\": \"" +
                              s.Record.PublicKey +
                              "\",\n  \"signer_id\": \" \\u003cops\\u0026dev\\u003e \",\n"
                              "  \"bundle_sha\": \"" +
                              s.Record.BundleSHA + "\"\n}");
  EXPECT_TRUE(VerifyBytes("", s.Serialized).valid());
}

TEST_F(KeyDirTest, SignerIdFile) {
  dir_.write("config/keys/signer_id", "  alice@laptop\n", 0600);
  EXPECT_EQ(signOrDie("x").Record.SignerID, "alice@laptop");
  dir_.write("config/keys/signer_id", " \n\t", 0600);
  EXPECT_EQ(signOrDie("x").Record.SignerID, "kestrove@" + hostName());
  EXPECT_EQ(dir_.read("config/keys/signer_id"), "kestrove@" + hostName());
}

TEST_F(KeyDirTest, KeyFilesWithSurroundingWhiteSpaceLoad) {
  const Signed first = signOrDie("x");
  const std::string priv = dir_.read("config/keys/kestrove_ed25519");
  const std::string pub = dir_.read("config/keys/kestrove_ed25519.pub");
  // A hand-edited file: a final newline, and the key wrapped over two lines.
  dir_.write("config/keys/kestrove_ed25519",
             " " + priv.substr(0, 40) + "\n" + priv.substr(40) + "\n", 0600);
  dir_.write("config/keys/kestrove_ed25519.pub", pub + "\r\n", 0644);
  EXPECT_EQ(signOrDie("x").Serialized, first.Serialized);
}

TEST_F(KeyDirTest, BrokenKeyFilesFailAndAreLeftAlone) {
  const Signed good = signOrDie("x");
  const std::string priv = dir_.read("config/keys/kestrove_ed25519");
  const std::string pub = dir_.read("config/keys/kestrove_ed25519.pub");
  // The seed of another key with this key's public half.
  std::string mixed = *base::decodeBase64(priv);
  mixed[0] = static_cast<char>(mixed[0] ^ 1);
  struct Case {
    const char* name;
    std::optional<std::string> priv, pub;
    std::string error;
  };
  const Case cases[] = {
      {"only the public file", std::nullopt, pub,
       "open " + path(kPrivateKeyFile) + ": no such file or directory"},
      {"private not base64", "not base64!", pub, "invalid private key file"},
      {"private too short", priv.substr(0, 44), pub, "invalid private key file"},
      {"private inconsistent", base::encodeBase64(mixed), pub, "invalid private key file"},
      {"public not base64", priv, "%%%%", "invalid public key file"},
      {"public too short", priv, pub.substr(0, 40), "invalid public key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(path(kPrivateKeyFile).c_str());
    ::unlink(path(kPublicKeyFile).c_str());
    if (c.priv) dir_.write("config/keys/kestrove_ed25519", *c.priv, 0600);
    if (c.pub) dir_.write("config/keys/kestrove_ed25519.pub", *c.pub, 0644);
    auto s = SignBytes("x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, c.error);
    EXPECT_EQ(dir_.exists("config/keys/kestrove_ed25519"), c.priv.has_value());
    if (c.priv) {
      EXPECT_EQ(dir_.read("config/keys/kestrove_ed25519"), *c.priv);
    }
    EXPECT_EQ(dir_.read("config/keys/kestrove_ed25519.pub"), *c.pub);
  }
  (void)good;
}

TEST_F(KeyDirTest, PrivateKeyLeftAloneGetsItsPublicFileBack) {
  // What a run killed between writing the two files leaves: without the
  // public file every later signature would fail with a load error.
  const Signed first = signOrDie("x");
  ASSERT_EQ(::unlink(path(kPublicKeyFile).c_str()), 0);
  const Signed again = signOrDie("x");
  EXPECT_EQ(again.Serialized, first.Serialized);
  EXPECT_EQ(dir_.read("config/keys/kestrove_ed25519.pub"), first.Record.PublicKey);
  EXPECT_EQ(modeOf(path(kPublicKeyFile)), 0644u);
}

TEST_F(KeyDirTest, ExistingKeyDirectoryKeepsItsModeAndAFileInTheWayFails) {
  dir_.mkdir("config/keys");
  ASSERT_EQ(::chmod(keyDir_.c_str(), 0755), 0);
  signOrDie("x");
  EXPECT_EQ(modeOf(keyDir_), 0755u);

  dir_.write("blocker", "a file");
  ScopedEnv blocked("KESTROVE_KEY_DIR", dir_ / "blocker/keys");
  auto s = SignBytes("x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "create key dir: mkdir " + (dir_ / "blocker") + ": not a directory");
}

TEST(KeyDir, WhereTheKeysLive) {
  struct Case {
    std::optional<std::string> keyDir, xdg, home;
    std::string want;  // "error: ..." for a failure
  };
  const Case cases[] = {
      {"rel/keys", "/x", "/h", "rel/keys"},
      {"", "/x/cfg", "/h", "/x/cfg/kestrove/keys"},
      {std::nullopt, "", "/h", "/h/.config/kestrove/keys"},
      {std::nullopt, "relative/cfg", "/h", "/h/.config/kestrove/keys"},
      {std::nullopt, std::nullopt, std::nullopt,
       "error: no home directory (HOME is not set); set KESTROVE_KEY_DIR"},
      {std::nullopt, std::nullopt, "",
       "error: no home directory (HOME is not set); set KESTROVE_KEY_DIR"},
      {std::nullopt, std::nullopt, "home",
       "error: HOME is not an absolute path; set KESTROVE_KEY_DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    ScopedEnv a("KESTROVE_KEY_DIR", c.keyDir), b("XDG_CONFIG_HOME", c.xdg), h("HOME", c.home);
    auto dir = KeyDir();
    EXPECT_EQ(dir ? *dir : "error: " + dir.error().message, c.want);
  }
}

TEST(KeyDir, NoHomeIsAClearErrorAndNothingIsWrittenHere) {
  TempDir dir;
  ScopedEnv a("KESTROVE_KEY_DIR", std::nullopt), b("XDG_CONFIG_HOME", std::nullopt),
      h("HOME", std::nullopt);
  char old[PATH_MAX];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  auto s = SignBytes("x");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "key dir: no home directory (HOME is not set); set KESTROVE_KEY_DIR");
  EXPECT_TRUE(dir.list().empty());
}

// A record made with a fixed key, so the checks below need no key directory.
struct SignedRecordFixture {
  std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  std::string pub = *ed25519PublicKey(seed);
  std::string data = "{\n  \"schema_version\": \"kestrove.v1\"\n}";

  Sig record(std::string_view bytes) const {
    Sig s;
    s.Algorithm = "ed25519";
    s.Signature = base::encodeBase64(*ed25519Sign(seed + pub, bytes));
    s.PublicKey = base::encodeBase64(pub);
    s.SignerID = "tester";
    s.BundleSHA = sha256Hex(bytes);
    return s;
  }
};

TEST(Verify, EachCheckInItsOrder) {
  const SignedRecordFixture f;
  const Sig good = f.record(f.data);
  const auto with = [&](auto change) {
    Sig s = good;
    change(s);
    return serializeSig(s);
  };
  struct Case {
    const char* name;
    std::string data, record;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"intact", f.data, serializeSig(good), ""},
      {"data changed", f.data + " ", serializeSig(good),
       "bundle SHA256 does not match sig's recorded SHA — content was modified"},
      {"no digest, same data", f.data, with([](Sig& s) { s.BundleSHA.clear(); }), ""},
      {"no digest, data changed", f.data + " ", with([](Sig& s) { s.BundleSHA.clear(); }),
       "signature verification failed"},
      {"upper-case digest", f.data, with([](Sig& s) {
         for (char& c : s.BundleSHA) c = static_cast<char>(std::toupper(c));
       }),
       "bundle SHA256 does not match sig's recorded SHA — content was modified"},
      {"algorithm in capitals", f.data, with([](Sig& s) { s.Algorithm = "Ed25519"; }),
       "unsupported algorithm \"Ed25519\""},
      {"no algorithm", f.data, with([](Sig& s) { s.Algorithm.clear(); }),
       "unsupported algorithm \"\""},
      {"public key not base64", f.data, with([](Sig& s) { s.PublicKey = "???"; }),
       "invalid public key in sig"},
      {"public key short", f.data,
       with([&](Sig& s) { s.PublicKey = base::encodeBase64(f.pub.substr(1)); }),
       "invalid public key in sig"},
      {"signature not base64", f.data, with([](Sig& s) { s.Signature = "abc!"; }),
       "invalid signature encoding: illegal base64 data at input byte 3"},
      {"signature short", f.data,
       with([](Sig& s) { s.Signature = base::encodeBase64("0123456789"); }),
       "signature verification failed"},
      {"another key", f.data, with([&](Sig& s) {
         s.PublicKey = base::encodeBase64(*ed25519PublicKey(std::string(32, 'k')));
       }),
       "signature verification failed"},
      {"not JSON", f.data, "{\"algorithm\": ", "parse sig json: "},
      {"a list", f.data, "[1]", "parse sig json: "},
      {"a member of the wrong type", f.data, "{\"algorithm\": 1}", "parse sig json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verification v = VerifyBytes(c.data, c.record);
    if (c.error.empty()) {
      EXPECT_TRUE(v.valid()) << v.Outcome.error().message;
      ASSERT_TRUE(v.Record);
      continue;
    }
    ASSERT_FALSE(v.valid());
    if (c.error.starts_with("parse sig json: ")) {
      EXPECT_TRUE(v.Outcome.error().message.starts_with(c.error)) << v.Outcome.error().message;
      EXPECT_FALSE(v.Record) << "a record that is not one comes back as none";
    } else {
      EXPECT_EQ(v.Outcome.error().message, c.error);
      EXPECT_TRUE(v.Record) << "every other failure carries the parsed record";
    }
  }
}

TEST(Verify, RecordsAreReadLikeAnyJsonObject) {
  const SignedRecordFixture f;
  const Sig good = f.record(f.data);
  // Other letter case, unknown members, other order, surrounding white space.
  const std::string record = "\n{\"Bundle_SHA\": \"" + good.BundleSHA +
                             "\", \"extra\": [1],"
                             "\"ALGORITHM\": \"ed25519\", \"signature\": \"" +
                             good.Signature + "\", \"public_key\": \"" + good.PublicKey + "\"}\n";
  const Verification v = VerifyBytes(f.data, record);
  EXPECT_TRUE(v.valid()) << v.Outcome.error().message;
  ASSERT_TRUE(v.Record);
  EXPECT_EQ(v.Record->BundleSHA, good.BundleSHA);
  EXPECT_EQ(v.Record->SignerID, "");
}

TEST(Verify, AnyChangedByteOfTheDataFails) {
  const SignedRecordFixture f;
  const std::string record = serializeSig(f.record(f.data));
  for (std::size_t i = 0; i < f.data.size(); ++i) {
    std::string changed = f.data;
    changed[i] = static_cast<char>(changed[i] ^ 0x20);
    EXPECT_FALSE(VerifyBytes(changed, record).valid()) << "byte " << i;
  }
}

TEST(Verify, Pinned) {
  const SignedRecordFixture f;
  const Sig good = f.record(f.data);
  const std::string record = serializeSig(good);
  EXPECT_TRUE(VerifyPinned(f.data, record, good.PublicKey + "\n").valid());
  EXPECT_TRUE(VerifyPinned(f.data, record, "  " + good.PublicKey).valid());
  for (const std::string& pin :
       {base::encodeBase64(std::string(32, 'o')), std::string(" \n"), std::string()}) {
    SCOPED_TRACE(pin);
    const Verification v = VerifyPinned(f.data, record, pin);
    ASSERT_FALSE(v.valid());
    EXPECT_EQ(v.Outcome.error().message,
              "signer's public key does not match pinned key — different signer, untrusted");
    ASSERT_TRUE(v.Record);
    EXPECT_EQ(v.Record->PublicKey, good.PublicKey);
  }
  // A failed signature is reported as such, whatever the pin.
  EXPECT_EQ(VerifyPinned(f.data + "x", record, good.PublicKey).Outcome.error().message,
            "bundle SHA256 does not match sig's recorded SHA — content was modified");
  EXPECT_FALSE(VerifyPinned(f.data, "nope", good.PublicKey).Record);
}

// The signature checked by an implementation that is not ours: the openssl
// command, given the public key as a PEM file and the raw signature.
TEST(Verify, OpensslCommandAcceptsOurSignature) {
  TempDir dir;
  const SignedRecordFixture f;
  const Sig sig = f.record(f.data);
  // SubjectPublicKeyInfo of an Ed25519 key: a fixed DER prefix, then the key.
  const std::string der = unhex("302a300506032b6570032100") + f.pub;
  dir.write("pub.pem", "-----BEGIN PUBLIC KEY-----\n" + base::encodeBase64(der) +
                           "\n-----END PUBLIC KEY-----\n");
  dir.write("sig.bin", *base::decodeBase64(sig.Signature));
  dir.write("data.json", f.data);
  dir.write("other.json", f.data + "\n");
  const auto verify = [&](const std::string& file) {
    return testing::shell("openssl pkeyutl -verify -pubin -inkey " +
                          testing::shellQuote(dir / "pub.pem") + " -rawin -in " +
                          testing::shellQuote(dir / file) + " -sigfile " +
                          testing::shellQuote(dir / "sig.bin"));
  };
  const auto ok = verify("data.json");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("Signature Verified Successfully"), std::string::npos) << ok.out;
  EXPECT_NE(verify("other.json").status, 0);
}

}  // namespace
}  // namespace ostrivel::signing
