#pragma once

// Sealed bundles: bytes encrypted under a passphrase for a trip through an
// untrusted channel, and random word passphrases to pass on through another.
//
// A sealed blob (version 1) is the magic "ZEVO", the version byte 1, a
// 16-byte random salt, a 12-byte random nonce and the AES-256-GCM ciphertext
// with its 16-byte tag: exactly 49 bytes more than the plaintext. The key is
// scrypt (N 32768, r 8, p 1) of the passphrase's bytes as they stand with the
// salt. No additional data is authenticated; a changed salt or nonce still
// fails the decryption. Writing files, prompting and printing are the
// callers'.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::transfer {

inline constexpr std::string_view kSealMagic = "ZEVO";
inline constexpr std::uint8_t kSealVersion = 1;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kHeaderSize = kSealMagic.size() + 1 + kSaltSize + kNonceSize;
static_assert(kHeaderSize == 33);

inline constexpr std::uint64_t kScryptN = 32768;
inline constexpr std::uint64_t kScryptR = 8;
inline constexpr std::uint64_t kScryptP = 1;
inline constexpr std::size_t kKeySize = 32;

// Words in a generated passphrase when no count is given.
inline constexpr int kDefaultWords = 7;
// The word counts a generated passphrase may have, one range for the seal
// command's --words and the MCP tool's "words" alike (its schema advertises
// it). Each word adds about 10.3 bits: fewer than six make a passphrase an
// offline search of the scrypt cost can plausibly exhaust (five words are
// about 52 bits), so none is offered; seven are the default.
inline constexpr int kMinWords = 6;
inline constexpr int kMaxWords = 15;

// "<what> must be between 6 and 15 for a generated passphrase (got <n>)":
// the one refusal of a word count outside the range, `what` naming the flag
// or argument the count came in.
[[nodiscard]] std::string wordCountError(std::string_view what, std::int64_t n);

// Encrypts `plaintext`. Errors: "passphrase required" (empty), "salt: ...",
// "scrypt: ...", "nonce: ...", or a cipher failure as it stands.
[[nodiscard]] Result<std::string> Seal(std::string_view plaintext, std::string_view passphrase);

// Decrypts a sealed blob, checking in this order: "sealed blob too short"
// (under 33 bytes), "not a kestrove-sealed blob (bad magic)", "unsupported
// seal version <n>", "scrypt: ...", and "decryption failed (wrong passphrase
// or tampered blob)" for any failed authentication. An empty passphrase is
// tried like any other. No partial plaintext ever comes back.
[[nodiscard]] Result<std::string> Unseal(std::string_view blob, std::string_view passphrase);

// `n` random words of the usable list joined with "-"; a count below 1 means
// `kDefaultWords`. Refuses counts from 1 to `kMinWords` - 1 and above
// `kMaxWords` with `wordCountError("word count", n)`. A failure of the random source comes back unchanged.
[[nodiscard]] Result<std::string> GeneratePassphrase(int n);

// One word drawn from the usable list: a random 16-bit number, most
// significant byte first, modulo the list's length.
[[nodiscard]] Result<std::string> randomPassphraseWord();

// The usable word list: the published one without its words that hold a
// "-", so a passphrase splits back into its words. Built once, then only read.
[[nodiscard]] std::span<const std::string_view> passphraseWords();

// scrypt (RFC 7914) of `passphrase` with `salt`, for `keyLen` bytes. Errors
// are OpenSSL's refusal of the parameters.
[[nodiscard]] Result<std::string> deriveKey(std::string_view passphrase, std::string_view salt,
                                            std::uint64_t n, std::uint64_t r, std::uint64_t p,
                                            std::size_t keyLen);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag and no additional data:
// the ciphertext with the tag after it, and back. `gcmOpen` fails with
// "decryption failed (wrong passphrase or tampered blob)" when the tag does
// not authenticate.
[[nodiscard]] Result<std::string> gcmSeal(std::string_view key, std::string_view nonce,
                                          std::string_view plaintext);
[[nodiscard]] Result<std::string> gcmOpen(std::string_view key, std::string_view nonce,
                                          std::string_view sealed);

}  // namespace ostrivel::transfer
