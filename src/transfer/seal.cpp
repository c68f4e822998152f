/*
 * Turns a plaintext and a passphrase into one self-contained blob and back, and draws random word
 * passphrases. Sealing and unsealing both stretch the passphrase with a salt into a key, then hand
 * that key with a nonce to the AES-GCM pair; salt and nonce travel in clear in the blob's header,
 * so opening needs only the passphrase. The order in which the blob is put together and the
 * offsets at which it is taken apart must change together. Failures come back as error results,
 * and nothing is kept between calls except the filtered word list.
 */
#include "transfer/seal.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "transfer/wordlist.hpp"

namespace ostrivel::transfer {
namespace {

// One text for input shorter than a tag and for a failed tag check: a wrong passphrase just gives
// another key, which GCM can't tell from altered bytes.
constexpr std::string_view kDecryptFailed = "decryption failed (wrong passphrase or tampered blob)";

// EVP takes int lengths: longer texts go through in pieces of this size.
constexpr std::size_t kCipherChunk = 1u << 30;

// Lets each early return in the cipher functions release the context.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// EVP works on unsigned char. A mutable string picks this writable overload, a view the read-only
// one below.
unsigned char* ubytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}
const unsigned char* ubytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Wipes a key when it goes out of scope.
struct SecretString {
  std::string value;
  ~SecretString() {
    // A plain memset just before the memory is freed could be optimized away; OPENSSL_cleanse is
    // not.
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

// `n` must fit an int; the callers here ask for 2, 12 or 16 bytes. Only a return of 1 from
// RAND_bytes means the bytes are usable.
Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(ubytes(out), static_cast<int>(n)) != 1) {
    return fail("the system random source failed");
  }
  return out;
}

// Runs `update` over `in` piece by piece, appending to `out` at `written`.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out,
                  std::size_t& written) {
  // `out` must already be large enough, since it is written in place and not grown. 2.5 GiB goes
  // through as pieces of 1, 1 and 0.5 GiB; empty input makes no call and succeeds.
  for (std::size_t at = 0; at < in.size(); at += kCipherChunk) {
    const std::size_t n = std::min(kCipherChunk, in.size() - at);
    int got = 0;
    if (EVP_CipherUpdate(ctx, ubytes(out) + written, &got, ubytes(in) + at, static_cast<int>(n)) !=
        1) {
      return false;
    }
    written += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

Result<std::string> deriveKey(std::string_view passphrase, std::string_view salt, std::uint64_t n,
                              std::uint64_t r, std::uint64_t p, std::size_t keyLen) {
  // scrypt's working memory is 128·r·(N + p) bytes and a little more; OpenSSL
  // refuses anything above 32 MiB unless told, which N 32768 with r 8 just
  // passes. Allow what the parameters need, and never less than 64 MiB.
  const std::uint64_t need = 128 * r * (n + p + 2) + (1u << 20);
  // For N 32768, r 8, p 1 the need is 1024 * 32771 + 1048576 = 34606080 bytes, about 33 MiB, so
  // the 64 MiB floor applies.
  const std::uint64_t maxMem = std::max<std::uint64_t>(need, 64u << 20);
  std::string key(keyLen, '\0');
  if (EVP_PBE_scrypt(passphrase.data(), passphrase.size(), ubytes(salt), salt.size(), n, r, p,
                     maxMem, ubytes(key), key.size()) != 1) {
    return fail(fmt::format("cannot derive a key with N={} r={} p={}", n, r, p));
  }
  return key;
}

Result<std::string> gcmSeal(std::string_view key, std::string_view nonce,
                            std::string_view plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // EVP reads key and nonce through bare pointers without a length, so their sizes are checked
  // first. The cipher is chosen, then the nonce length set, and only then are key and nonce given,
  // because the length must be known when the nonce is read.
  if (!ctx || key.size() != kKeySize || nonce.size() != kNonceSize ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, ubytes(key), ubytes(nonce)) != 1) {
    return fail("aes-256-gcm: cannot set up the cipher");
  }
  // Room for the tag is reserved up front, so it can be written straight behind the ciphertext.
  std::string out(plaintext.size() + kTagSize, '\0');
  std::size_t written = 0;
  int last = 0;
  if (!cipherUpdate(ctx.get(), plaintext, out, written) ||
      EVP_EncryptFinal_ex(ctx.get(), ubytes(out) + written, &last) != 1) {
    return fail("aes-256-gcm: encryption failed");
  }
  written += static_cast<std::size_t>(last);
  // GCM is a stream mode: the ciphertext is as long as the plaintext.
  if (written != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          ubytes(out) + written) != 1) {
    return fail("aes-256-gcm: encryption failed");
  }
  return out;
}

Result<std::string> gcmOpen(std::string_view key, std::string_view nonce, std::string_view sealed) {
  if (sealed.size() < kTagSize) return fail(std::string(kDecryptFailed));
  // The last 16 bytes are the tag; a sealed text of exactly 16 bytes has an empty body and stands
  // for an empty plaintext.
  const std::string_view body = sealed.substr(0, sealed.size() - kTagSize);
  // Copied because the control call below takes a mutable pointer.
  std::string tag(sealed.substr(body.size()));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != kKeySize || nonce.size() != kNonceSize ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                          nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, ubytes(key), ubytes(nonce)) != 1) {
    return fail("aes-256-gcm: cannot set up the cipher");
  }
  std::string out(body.size(), '\0');
  std::size_t written = 0;
  int last = 0;
  // The tag has to be set before the final call, which is what compares it. Until that succeeds,
  // `out` holds decrypted but unproven bytes.
  if (!cipherUpdate(ctx.get(), body, out, written) ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          ubytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), ubytes(out) + written, &last) != 1) {
    // Unauthenticated plaintext never leaves here.
    OPENSSL_cleanse(out.data(), out.size());
    return fail(std::string(kDecryptFailed));
  }
  out.resize(written + static_cast<std::size_t>(last));
  return out;
}

Result<std::string> Seal(std::string_view plaintext, std::string_view passphrase) {
  if (passphrase.empty()) return fail("passphrase required");
  // A new salt for each call gives the same passphrase a different key each time, so a key and
  // nonce pair is not expected to recur.
  auto salt = randomBytes(kSaltSize);
  if (!salt) return fail(salt.error().wrap("salt"));
  SecretString key;
  auto derived = deriveKey(passphrase, *salt, kScryptN, kScryptR, kScryptP, kKeySize);
  if (!derived) return fail(derived.error().wrap("scrypt"));
  // Held in the wiping wrapper, so the key is cleared on each return below, failed ones included.
  key.value = std::move(*derived);
  auto nonce = randomBytes(kNonceSize);
  if (!nonce) return fail(nonce.error().wrap("nonce"));
  TRY_ASSIGN(const std::string sealed, gcmSeal(key.value, *nonce, plaintext));

  std::string blob;
  blob.reserve(kHeaderSize + sealed.size());
  // Magic at 0, version at 4, salt at 5, nonce at 21, sealed text from 33: a 5-byte plaintext
  // makes a blob of 33 + 5 + 16 = 54 bytes.
  blob += kSealMagic;
  blob += static_cast<char>(kSealVersion);
  blob += *salt;
  blob += *nonce;
  blob += sealed;
  return blob;
}

Result<std::string> Unseal(std::string_view blob, std::string_view passphrase) {
  // Keeps the fixed offsets below in range. A blob of 33 to 48 bytes passes here and is refused by
  // `gcmOpen` for lacking a whole tag.
  if (blob.size() < kHeaderSize) return fail("sealed blob too short");
  if (blob.substr(0, kSealMagic.size()) != kSealMagic) {
    return fail("not a kestrove-sealed blob (bad magic)");
  }
  // Unsigned, so that a version byte above 127 is reported as a positive number. Magic and version
  // are checked before the costly key derivation.
  const auto version = static_cast<unsigned char>(blob[kSealMagic.size()]);
  if (version != kSealVersion) return fail(fmt::format("unsupported seal version {}", version));
  const std::string_view salt = blob.substr(kSealMagic.size() + 1, kSaltSize);
  const std::string_view nonce = blob.substr(kSealMagic.size() + 1 + kSaltSize, kNonceSize);
  SecretString key;
  auto derived = deriveKey(passphrase, salt, kScryptN, kScryptR, kScryptP, kKeySize);
  if (!derived) return fail(derived.error().wrap("scrypt"));
  key.value = std::move(*derived);
  return gcmOpen(key.value, nonce, blob.substr(kHeaderSize));
}

std::span<const std::string_view> passphraseWords() {
  // The static local is built on first use, once even with several threads, and keeps the returned
  // span valid for later callers.
  static const std::vector<std::string_view> words = [] {
    std::vector<std::string_view> out;
    for (const std::string_view w : publishedWordList()) {
      if (w.find('-') == std::string_view::npos) out.push_back(w);
    }
    return out;
  }();
  return words;
}

Result<std::string> randomPassphraseWord() {
  TRY_ASSIGN(const std::string two, randomBytes(2));
  // Each byte goes through unsigned char, as a negative char would set the high bits: bytes 0x01
  // and 0x2C give 256 + 44 = 300.
  const unsigned value = (static_cast<unsigned>(static_cast<unsigned char>(two[0])) << 8) |
                         static_cast<unsigned char>(two[1]);
  const auto words = passphraseWords();
  return std::string(words[value % words.size()]);
}

std::string wordCountError(std::string_view what, std::int64_t n) {
  return fmt::format("{} must be between {} and {} for a generated passphrase (got {})", what,
                     kMinWords, kMaxWords, n);
}

Result<std::string> GeneratePassphrase(int n) {
  // Replaced before the range check, so 0 or -3 gives seven words while 5 is refused.
  if (n < 1) n = kDefaultWords;
  if (n < kMinWords || n > kMaxWords) return fail(wordCountError("word count", n));
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Draws are independent, so a word may occur twice. A failed draw drops the words gathered so
    // far.
    TRY_ASSIGN(const std::string word, randomPassphraseWord());
    if (i > 0) out += '-';
    out += word;
  }
  return out;
}

}  // namespace ostrivel::transfer
