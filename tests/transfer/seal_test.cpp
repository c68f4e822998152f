// Sealed blobs and passphrases: the primitives against published vectors,
// the blob format against an independent implementation (python's hashlib
// and cryptography), and every failure of an unseal.

#include "transfer/seal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "support/shell.hpp"
#include "support/strings.hpp"
#include "support/tempdir.hpp"
#include "transfer/wordlist.hpp"

namespace ostrivel::transfer {
namespace {

using testing::TempDir;
using testing::unhex;

// Writes lowercase digits, as the expected strings do. Reading each byte as unsigned char matters:
// a plain char may be negative from 0x80 up, and the shift would then index before the table. For
// 0xaf it appends kHex[10] and kHex[15], "af".
std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

TEST(Scrypt, Rfc7914Vectors) {
  struct Vector {
    const char* passphrase;
    const char* salt;
    std::uint64_t n, r, p;
    const char* key;
  };
  // RFC 7914 section 12, the first three (the fourth needs 1 GiB).
  const Vector vectors[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a"
       "0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff10927"
       "9d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705"
       "242a9af9e61e85dc0d651e40dfcf017b45575887"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.passphrase);
    // The published keys are 64 bytes long, so that length is asked for here instead of kKeySize.
    auto key = deriveKey(v.passphrase, v.salt, v.n, v.r, v.p, 64);
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(hex(*key), v.key);
  }
  // The sealing parameters need more than OpenSSL's default memory limit.
  EXPECT_TRUE(deriveKey("x", std::string(16, 's'), kScryptN, kScryptR, kScryptP, kKeySize));
}

TEST(Gcm, NistVectors) {
  struct Vector {
    const char* key;
    const char* nonce;
    const char* plaintext;
    // The tag always adds 16 bytes: the empty plaintext gives a tag alone, 16 bytes give 32, and
    // 64 give 80.
    const char* sealed;  // ciphertext, then tag
  };
  // The published GCM test cases 13 to 15 (AES-256, no additional data).
  const Vector vectors[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
       "49a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
       "56828838c5f61e6393ba7a0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.sealed);
    const std::string key = unhex(v.key), nonce = unhex(v.nonce);
    auto sealed = gcmSeal(key, nonce, unhex(v.plaintext));
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(hex(*sealed), v.sealed);
    // Opens the bytes just produced, so the same layout of ciphertext then tag is checked in both
    // directions.
    auto opened = gcmOpen(key, nonce, *sealed);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(hex(*opened), v.plaintext);
  }
}

TEST(Seal, RoundTripAndLayout) {
  for (const std::string& plain :
       {std::string(), std::string("{\"a\": 1}"), std::string(70000, 'z')}) {
    SCOPED_TRACE(plain.size());
    // The same text and passphrase are sealed twice so that whatever differs between the blobs
    // must come from the salt and nonce.
    auto a = Seal(plain, "correct horse");
    auto b = Seal(plain, "correct horse");
    ASSERT_TRUE(a && b);
    // The 49 extra bytes are 4 of magic, 1 of version, 16 of salt, 12 of nonce and 16 of tag. An
    // empty plaintext therefore still gives a 49-byte blob.
    EXPECT_EQ(a->size(), plain.size() + 49);
    EXPECT_EQ(a->substr(0, 5), std::string("ZEVO\x01", 5));
    EXPECT_NE(*a, *b) << "fresh salt and nonce each time";
    // Salt is bytes 5 to 20 and nonce bytes 21 to 32. Each is compared separately, since one fresh
    // value would be enough to make the whole blobs differ.
    EXPECT_NE(a->substr(5, 16), b->substr(5, 16));
    EXPECT_NE(a->substr(21, 12), b->substr(21, 12));
    for (const std::string* blob : {&*a, &*b}) {
      auto opened = Unseal(*blob, "correct horse");
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(*opened, plain);
    }
  }
  // Sealing refuses an empty passphrase by name, whereas Unseal reports it as an ordinary
  // decryption failure.
  auto empty = Seal("x", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "passphrase required");
}

TEST(Unseal, EveryFailureInItsOrder) {
  auto sealed = Seal("secret bundle", "pass phrase");
  ASSERT_TRUE(sealed);
  const std::string blob = *sealed;
  std::string v2 = blob;
  // Byte 4 is the version, right after the four magic bytes.
  v2[4] = 2;
  struct Case {
    const char* name;
    std::string blob, passphrase, error;
  };
  // A wrong passphrase, an empty one, a missing tag and a cut blob all share this text, so the
  // message does not tell them apart.
  const std::string decrypt = "decryption failed (wrong passphrase or tampered blob)";
  // The 20-byte case has a good magic and version byte, so its error shows that length is checked
  // first. The 33-byte case is a complete header (5 + 16 + 12) with nothing after it: it passes
  // the length check and fails only at decryption.
  const Case cases[] = {
      {"empty", "", "pass phrase", "sealed blob too short"},
      {"20 bytes with the magic", "ZEVO" + std::string(16, '\1'), "pass phrase",
       "sealed blob too short"},
      {"bad magic", "ZEVA" + blob.substr(4), "pass phrase",
       "not a kestrove-sealed blob (bad magic)"},
      {"version 2", v2, "pass phrase", "unsupported seal version 2"},
      {"33 bytes, no tag", blob.substr(0, 33), "pass phrase", decrypt},
      {"wrong passphrase", blob, "pass phrase ", decrypt},
      {"empty passphrase", blob, "", decrypt},
      {"last byte cut", blob.substr(0, blob.size() - 1), "pass phrase", decrypt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Unseal(c.blob, c.passphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(Unseal, AnyChangedByteFails) {
  auto sealed = Seal("tiny", "pw");
  ASSERT_TRUE(sealed);
  // Every byte from the version on: header bytes change the key or nonce,
  // the rest the ciphertext or tag. (The magic is checked on its own.)
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    std::string changed = *sealed;
    // Flipping the lowest bit always changes the byte. "tiny" seals to 53 bytes: the loop covers
    // magic at 0 to 3, version at 4 (1 becomes 0), salt to 20, nonce to 32, ciphertext to 36 and
    // tag to 52.
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(Unseal(changed, "pw")) << "byte " << i;
  }
}

// A blob sealed here opened by python (hashlib.scrypt and AES-GCM from the
// cryptography package), and one sealed by python opened here.
TEST(Seal, IndependentImplementationReadsAndWritesTheFormat) {
  TempDir dir;
  // Both the text and the passphrase hold an é written as its two UTF-8 bytes, which matches what
  // encode() gives in the script. This checks that the passphrase enters the key derivation as
  // plain UTF-8.
  const std::string plain = "{\"schema_version\": \"kestrove.v1\", \"\xc3\xa9\": 1}";
  auto sealed = Seal(plain, "tr\xc3\xa9s secret words");
  ASSERT_TRUE(sealed);
  dir.write("ours.zevo", *sealed);
  // The script repeats the format on its own: header offsets, scrypt parameters and AES-GCM
  // without additional data. A change to any of these in the C++ code must fail here, even when
  // Seal and Unseal still agree with each other. The maxmem of 64 MiB leaves room for the 32 MiB
  // that N = 32768 and r = 8 need.
  dir.write("check.py", R"PY(
import hashlib, os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
def key(passphrase, salt):
    return hashlib.scrypt(passphrase, salt=salt, n=32768, r=8, p=1, maxmem=64 << 20, dklen=32)
mode, path, passphrase = sys.argv[1], sys.argv[2], sys.argv[3].encode()
if mode == "open":
    blob = open(path, "rb").read()
    assert blob[:4] == b"ZEVO" and blob[4] == 1, blob[:5]
    salt, nonce = blob[5:21], blob[21:33]
    sys.stdout.buffer.write(AESGCM(key(passphrase, salt)).decrypt(nonce, blob[33:], None))
else:
    salt, nonce = os.urandom(16), os.urandom(12)
    body = AESGCM(key(passphrase, salt)).encrypt(nonce, sys.stdin.buffer.read(), None)
    open(path, "wb").write(b"ZEVO\x01" + salt + nonce + body)
)PY");
  const std::string script = "python3 " + testing::shellQuote(dir / "check.py");
  const auto opened = testing::shell(
      script + " open " + testing::shellQuote(dir / "ours.zevo") + " 'tr\xc3\xa9s secret words'",
      false);
  ASSERT_EQ(opened.status, 0) << "python3 with the cryptography package is needed";
  EXPECT_EQ(opened.out, plain);

  // printf '%s' adds no newline, so the text that Python seals is exactly what is compared at the
  // end.
  const auto made = testing::shell("printf '%s' 'made by python' | " + script + " seal " +
                                   testing::shellQuote(dir / "theirs.zevo") + " 'other words'");
  ASSERT_EQ(made.status, 0) << made.out;
  auto theirs = Unseal(dir.read("theirs.zevo"), "other words");
  ASSERT_TRUE(theirs) << theirs.error().message;
  EXPECT_EQ(*theirs, "made by python");
}

TEST(WordList, PublishedAndUsable) {
  const auto published = publishedWordList();
  ASSERT_EQ(published.size(), 1296u);
  EXPECT_EQ(published.front(), "acid");
  EXPECT_EQ(published.back(), "zoom");
  EXPECT_TRUE(std::is_sorted(published.begin(), published.end()));

  const auto usable = passphraseWords();
  // One word fewer than published: "yo-yo" is left out because generated passphrases use the
  // hyphen as their separator, and it would read as two words.
  ASSERT_EQ(usable.size(), 1295u);
  EXPECT_EQ(std::find(usable.begin(), usable.end(), "yo-yo"), usable.end());
  for (const std::string_view w : usable) {
    EXPECT_TRUE(w.size() >= 3 && w.size() <= 5) << w;
    EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) << w;
  }
}

TEST(Passphrase, Generated) {
  const auto usable = passphraseWords();
  const std::set<std::string_view> words(usable.begin(), usable.end());
  // Starts with one empty word so that back() is valid from the first character. "acid-zoom" gives
  // {"acid", "zoom"}; a doubled or trailing hyphen gives an empty word, which then fails the
  // lookup in the word set.
  const auto split = [](const std::string& text) {
    std::vector<std::string> out(1);
    for (const char c : text) {
      if (c == '-') {
        out.emplace_back();
      } else {
        out.back() += c;
      }
    }
    return out;
  };
  struct Case {
    int asked;
    std::size_t words;
  };
  // Zero and negative counts mean the default of 7, while 6 and 15 are the ends of the accepted
  // range.
  for (const Case c : {Case{0, 7}, Case{-2, 7}, Case{6, 6}, Case{7, 7}, Case{15, 15}}) {
    SCOPED_TRACE(c.asked);
    auto p = GeneratePassphrase(c.asked);
    ASSERT_TRUE(p) << p.error().message;
    const auto parts = split(*p);
    EXPECT_EQ(parts.size(), c.words);
    for (const std::string& w : parts) EXPECT_TRUE(words.contains(w)) << w;
  }
  // Counts outside the one range the seal command and the MCP tool share are refused.
  for (const int asked : {1, 5, 16, 65}) {
    // 5 and 16 lie just outside the range. 1 is refused as well, so only counts of zero or less
    // fall back to the default.
    SCOPED_TRACE(asked);
    EXPECT_FALSE(GeneratePassphrase(asked));
  }
  EXPECT_EQ(GeneratePassphrase(5).error().message,
            "word count must be between 6 and 15 for a generated passphrase (got 5)");
  // Two draws could in principle be equal, but seven words from 1295 allow about 6 * 10^21
  // phrases.
  EXPECT_NE(*GeneratePassphrase(7), *GeneratePassphrase(7));
}

}  // namespace
}  // namespace ostrivel::transfer
