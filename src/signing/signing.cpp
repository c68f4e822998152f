#include "signing/signing.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "base/atomic_file.hpp"
#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "signing/sha.hpp"

namespace ostrivel::signing {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes(std::string_view s) {
  // OpenSSL wants a pointer even for no bytes.
  static const unsigned char kNone = 0;
  return s.empty() ? &kNone : reinterpret_cast<const unsigned char*>(s.data());
}

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// Creates each missing directory of `path` with `mode`; an existing one is
// left as it is.
Status makeDirs(const std::string& path, mode_t mode) {
  std::string at;
  if (base::isAbsPath(path)) at = "/";
  for (std::string_view elem : base::splitPathElements(path)) {
    if (!at.empty() && at.back() != '/') at += '/';
    at += elem;
    if (::mkdir(at.c_str(), mode) == 0) continue;
    const int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return fail(base::pathError("mkdir", at, ENOTDIR));
    }
    return fail(base::pathError("mkdir", at, err));
  }
  return {};
}

// Creates `path` holding `content`, whole or not at all, and never over an
// existing file: the bytes go to an unnamed file in the same directory, are
// flushed, and the file is linked into place (EEXIST when another process
// made the name first). Where that cannot be done (no unnamed files on the
// file system, no /proc to link through) the file is created exclusively
// under its name and written there, and removed again if the write fails.
Status createWhole(const std::string& path, std::string_view content, mode_t mode) {
  const std::string dir = base::dirName(path);
  if (const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); fd >= 0) {
    int err = base::writeAll(fd, content);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    int linkErr = 0;
    if (err == 0) {
      const std::string self = fmt::format("/proc/self/fd/{}", fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        linkErr = errno;
      }
    }
    ::close(fd);
    if (err != 0) return fail(base::pathError("write", path, err));
    if (linkErr == 0) return {};
    if (linkErr == EEXIST) return fail(base::pathError("link", path, linkErr));
  }
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return fail(base::pathError("open", path, errno));
  int err = base::writeAll(fd, content);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(path.c_str());
    return fail(base::pathError("write", path, err));
  }
  return {};
}

// How long a run waits for another one that is making the key pair.
constexpr std::chrono::seconds kKeyLockWait{10};

// An exclusive lock on the key directory itself, held while a key file is
// made, so that two first signatures at once make one pair: the second waits
// and then loads the first one's. Locking the directory leaves no lock file
// behind, and the kernel drops the lock of a killed run. A file system that
// cannot lock (`ok` with no descriptor) goes on unlocked, as before.
class KeyDirLock {
 public:
  static Result<KeyDirLock> take(const std::string& dir) {
    KeyDirLock lock;
    lock.fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock.fd_ < 0) return fail(base::pathError("open", dir, errno));
    const auto deadline = std::chrono::steady_clock::now() + kKeyLockWait;
    std::chrono::milliseconds pause{1};
    while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EWOULDBLOCK) {
        lock.release();
        return lock;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return fail(dir + " stays locked by another signing run");
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    return lock;
  }
  KeyDirLock(KeyDirLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  KeyDirLock& operator=(KeyDirLock&&) = delete;
  ~KeyDirLock() { release(); }

 private:
  KeyDirLock() = default;
  void release() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
    fd_ = -1;
  }
  int fd_ = -1;
};

Result<bool> exists(const std::string& path) {
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(path));
  return info.exists;
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string signerID(const std::string& idPath) {
  if (std::string fromEnv = envValue("KESTROVE_SIGNER"); !fromEnv.empty()) return fromEnv;
  if (auto text = base::readFile(idPath)) {
    const std::string_view trimmed = base::trimChars(*text, kWhiteSpace);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string id = "kestrove@" + hostName();
  // The id is a convenience: signing goes on with it even when it cannot be
  // kept for next time.
  (void)base::writeFileAtomic(idPath, id, 0600);
  return id;
}

// The private key from the text of its file, which is wiped: 64 bytes whose
// second half is the public key of the first.
Result<std::string> decodePrivate(std::string& text) {
  auto decoded = base::decodeBase64IgnoringLineBreaks(base::trimChars(text, kWhiteSpace));
  wipe(text);
  if (!decoded || decoded->size() != kPrivateKeySize) {
    if (decoded) wipe(*decoded);
    return fail("invalid private key file");
  }
  std::string priv = std::move(*decoded);
  auto derived = ed25519PublicKey(std::string_view(priv).substr(0, kSeedSize));
  if (!derived || *derived != std::string_view(priv).substr(kSeedSize)) {
    wipe(priv);
    return fail("invalid private key file");
  }
  return priv;
}

Result<std::string> loadPrivate(const std::string& privatePath) {
  TRY_ASSIGN(std::string text, base::readFile(privatePath));
  return decodePrivate(text);
}

}  // namespace

KeyPair::~KeyPair() {
  wipe(Private);
}

Result<std::string> KeyDir() {
  if (std::string dir = envValue("KESTROVE_KEY_DIR"); !dir.empty()) return dir;
  if (const std::string xdg = envValue("XDG_CONFIG_HOME"); base::isAbsPath(xdg)) {
    return base::joinPath({xdg, "kestrove", "keys"});
  }
  const std::string home = envValue("HOME");
  if (!base::isAbsPath(home)) {
    return fail(home.empty() ? "no home directory (HOME is not set); set KESTROVE_KEY_DIR"
                             : "HOME is not an absolute path; set KESTROVE_KEY_DIR");
  }
  return base::joinPath({home, ".config", "kestrove", "keys"});
}

Result<std::string> ed25519PublicKey(std::string_view seed) {
  if (seed.size() != kSeedSize) return fail("ed25519 seed must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), seed.size()));
  if (!key) return fail("ed25519: cannot load the private key");
  std::string pub(kPublicKeySize, '\0');
  std::size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len) !=
          1 ||
      len != kPublicKeySize) {
    return fail("ed25519: cannot derive the public key");
  }
  return pub;
}

Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view data) {
  if (privateKey.size() != kPrivateKeySize) return fail("ed25519 private key must be 64 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(privateKey), kSeedSize));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return fail("ed25519: cannot load the private key");
  std::string sig(kSignatureSize, '\0');
  std::size_t len = sig.size();
  // Pure Ed25519: no digest, the message goes in whole.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(data),
                     data.size()) != 1 ||
      len != kSignatureSize) {
    return fail("ed25519: signing failed");
  }
  return sig;
}

bool ed25519Verify(std::string_view publicKey, std::string_view data, std::string_view signature) {
  if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  Pkey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), publicKey.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  return EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data),
                          data.size()) == 1;
}

Result<KeyPair> loadKey(const std::string& privatePath, const std::string& publicPath) {
  // Both files are read before either is judged, so a read error of either
  // comes first, the private file's before the public one's.
  TRY_ASSIGN(std::string privText, base::readFile(privatePath));
  auto pubText = base::readFile(publicPath);
  if (!pubText) {
    wipe(privText);
    return fail(pubText.error());
  }
  KeyPair pair;
  TRY_ASSIGN(pair.Private, decodePrivate(privText));
  auto pub = base::decodeBase64IgnoringLineBreaks(base::trimChars(*pubText, kWhiteSpace));
  if (!pub || pub->size() != kPublicKeySize) return fail("invalid public key file");
  pair.Public = std::move(*pub);
  return pair;
}

Result<KeyPair> EnsureKey() {
  auto dirOr = KeyDir();
  if (!dirOr) return fail(dirOr.error().wrap("key dir"));
  const std::string dir = std::move(*dirOr);
  if (auto made = makeDirs(dir, 0700); !made) return fail(made.error().wrap("create key dir"));

  const std::string privPath = base::joinPath(dir, kPrivateKeyFile);
  const std::string pubPath = base::joinPath(dir, kPublicKeyFile);
  const std::string idPath = base::joinPath(dir, kSignerIDFile);
  std::string id = signerID(idPath);

  auto loaded = loadKey(privPath, pubPath);
  if (loaded) {
    loaded->SignerID = std::move(id);
    return loaded;
  }
  // Key files are only ever made under the lock, and looked at again once it
  // is held: another run may have made the pair (or completed a pair a
  // killed run left half made) while this one waited.
  auto lockOr = KeyDirLock::take(dir);
  if (!lockOr) return fail(lockOr.error().wrap("lock key dir"));
  const KeyDirLock lock = std::move(*lockOr);
  loaded = loadKey(privPath, pubPath);
  if (loaded) {
    loaded->SignerID = std::move(id);
    return loaded;
  }
  TRY_ASSIGN(const bool havePriv, exists(privPath));
  TRY_ASSIGN(const bool havePub, exists(pubPath));

  if (havePriv && !havePub) {
    // A run killed between its two writes (or one whose public file could
    // not be written) leaves the private key alone; its public half is part
    // of it, so the pair is completed rather than left to block every later
    // signature. Anything wrong with the private key keeps the load error.
    auto priv = loadPrivate(privPath);
    if (!priv) return fail(loaded.error());
    KeyPair pair;
    pair.Private = std::move(*priv);
    pair.Public = pair.Private.substr(kSeedSize);
    if (auto w = createWhole(pubPath, base::encodeBase64(pair.Public), 0644); !w) {
      return fail(w.error().wrap("write pub"));
    }
    pair.SignerID = std::move(id);
    return pair;
  }
  if (havePriv || havePub) return fail(loaded.error());

  KeyPair pair;
  pair.Private.assign(kSeedSize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(pair.Private.data()),
                 static_cast<int>(kSeedSize)) != 1) {
    return fail(Error("random source failed").wrap("keygen"));
  }
  auto pub = ed25519PublicKey(pair.Private);
  if (!pub) return fail(pub.error().wrap("keygen"));
  pair.Public = std::move(*pub);
  pair.Private += pair.Public;

  std::string privText = base::encodeBase64(pair.Private);
  auto wrotePriv = createWhole(privPath, privText, 0600);
  wipe(privText);
  if (!wrotePriv) return fail(wrotePriv.error().wrap("write priv"));
  // A private key once in place is never removed again, even when its public
  // file cannot be written: the next run completes the pair from it.
  if (auto w = createWhole(pubPath, base::encodeBase64(pair.Public), 0644); !w) {
    return fail(w.error().wrap("write pub"));
  }
  pair.SignerID = std::move(id);
  return pair;
}

std::string serializeSig(const Sig& sig) {
  std::string out;
  base::JsonWriter w(out);
  w.beginObject();
  w.stringMember("algorithm", sig.Algorithm);
  w.stringMember("signature", sig.Signature);
  w.stringMember("public_key", sig.PublicKey);
  w.stringMember("signer_id", sig.SignerID);
  w.stringMember("bundle_sha", sig.BundleSHA);
  w.endObject();
  return out;
}

Result<Sig> parseSig(std::string_view text) {
  TRY_ASSIGN(const nlohmann::json doc, base::parseJson(text));
  Sig sig;
  if (doc.is_null()) return sig;
  if (!doc.is_object()) {
    return fail(
        fmt::format("cannot read a JSON {} as a signature record", base::jsonTypeName(doc)));
  }
  const std::pair<std::string_view, std::string*> fields[] = {
      {"algorithm", &sig.Algorithm}, {"signature", &sig.Signature},  {"public_key", &sig.PublicKey},
      {"signer_id", &sig.SignerID},  {"bundle_sha", &sig.BundleSHA},
  };
  for (const auto& [key, field] : fields) {
    const nlohmann::json* member = base::findMember(doc, key);
    if (member == nullptr || member->is_null()) continue;
    if (!member->is_string()) {
      return fail(fmt::format("member \"{}\": cannot read a JSON {} as a text", key,
                              base::jsonTypeName(*member)));
    }
    *field = member->get<std::string>();
  }
  return sig;
}

Result<Signed> SignBytes(std::string_view data) {
  TRY_ASSIGN(const KeyPair key, EnsureKey());
  TRY_ASSIGN(const std::string signature, ed25519Sign(key.Private, data));
  Signed out;
  out.Record.Algorithm = std::string(kAlgorithm);
  out.Record.Signature = base::encodeBase64(signature);
  out.Record.PublicKey = base::encodeBase64(key.Public);
  out.Record.SignerID = key.SignerID;
  out.Record.BundleSHA = sha256Hex(data);
  out.Serialized = serializeSig(out.Record);
  return out;
}

Verification VerifyBytes(std::string_view data, std::string_view record) {
  Verification v;
  auto parsed = parseSig(record);
  if (!parsed) {
    v.Outcome = fail(parsed.error().wrap("parse sig json"));
    return v;
  }
  const Sig& sig = v.Record.emplace(std::move(*parsed));
  if (sig.Algorithm != kAlgorithm) {
    v.Outcome = fail(fmt::format("unsupported algorithm {}", base::quote(sig.Algorithm)));
    return v;
  }
  auto pub = base::decodeBase64IgnoringLineBreaks(sig.PublicKey);
  if (!pub || pub->size() != kPublicKeySize) {
    v.Outcome = fail("invalid public key in sig");
    return v;
  }
  auto signature = base::decodeBase64IgnoringLineBreaks(sig.Signature);
  if (!signature) {
    v.Outcome = fail(signature.error().wrap("invalid signature encoding"));
    return v;
  }
  // The digest is compared first, so changed data is named as such whenever
  // the record carries one.
  if (!sig.BundleSHA.empty() && sig.BundleSHA != sha256Hex(data)) {
    v.Outcome = fail("bundle SHA256 does not match sig's recorded SHA — content was modified");
    return v;
  }
  if (!ed25519Verify(*pub, data, *signature)) {
    v.Outcome = fail("signature verification failed");
    return v;
  }
  return v;
}

Verification VerifyPinned(std::string_view data, std::string_view record, std::string_view pinned) {
  Verification v = VerifyBytes(data, record);
  if (!v.valid()) return v;
  const std::string_view want = base::trimChars(pinned, kWhiteSpace);
  if (want.empty() || base::trimChars(v.Record->PublicKey, kWhiteSpace) != want) {
    v.Outcome = fail("signer's public key does not match pinned key — different signer, untrusted");
  }
  return v;
}

}  // namespace ostrivel::signing
