#pragma once

// Detached Ed25519 signatures (RFC 8032, pure Ed25519: no pre-hash, no
// context) over bytes as they are, and their check, optionally pinned to one
// expected signer. The signing key pair and the signer id live in a per-user
// key directory and are made on the first signature; verification never
// touches that directory. Nothing here prints: results go back to the caller,
// and the private key never leaves this module but inside `KeyPair`.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace ostrivel::signing {

// File names inside the key directory.
inline constexpr std::string_view kPrivateKeyFile = "kestrove_ed25519";
inline constexpr std::string_view kPublicKeyFile = "kestrove_ed25519.pub";
inline constexpr std::string_view kSignerIDFile = "signer_id";

inline constexpr std::string_view kAlgorithm = "ed25519";

inline constexpr std::size_t kSeedSize = 32;
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kPrivateKeySize = kSeedSize + kPublicKeySize;
inline constexpr std::size_t kSignatureSize = 64;

// The signature record, as a signature file holds it.
struct Sig {
  std::string Algorithm;  // "ed25519"
  std::string Signature;  // base64 of the 64-byte signature
  std::string PublicKey;  // base64 of the 32-byte public key
  std::string SignerID;
  std::string BundleSHA;  // SHA-256 of the signed bytes, lower-case hex
  bool operator==(const Sig&) const = default;
};

// The local signing identity. `Private` is the 64-byte Ed25519 private key
// (the seed, then the public key) and is wiped when the value goes; the type
// moves but does not copy, so the key is held once.
struct KeyPair {
  std::string Private;
  std::string Public;  // 32 bytes, as the public key file holds it
  std::string SignerID;

  KeyPair() = default;
  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(KeyPair&&) noexcept = default;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair();
};

// The key directory: `KESTROVE_KEY_DIR` as it stands when set and not empty;
// else kestrove/keys in `XDG_CONFIG_HOME` when that is an absolute path; else
// .config/kestrove/keys in `HOME`. Creates nothing. Fails when it would fall
// back on a `HOME` that is unset, empty or relative, so the keys never land
// below whatever directory the command happens to run in.
[[nodiscard]] Result<std::string> KeyDir();

// Makes sure the key directory (0700, with its parents), the key pair and the
// signer id exist, and returns them. The signer id is `KESTROVE_SIGNER` as it
// stands when set and not empty, else the trimmed signer id file, else
// "kestrove@<host name>", which is then written to the file (0600; a failed
// write is ignored). With neither key file present a new pair is made and
// written (private 0600, public 0644), each file created whole or not at all,
// under an exclusive lock on the key directory, so that runs at once make one
// pair and the others load it. A private key left alone (a run killed between
// the two writes, or a public file that could not be written) has its public
// key file written from it; a key file is never removed. Any other load
// failure is returned and no key file is touched: an existing key is never
// replaced.
// Errors: "key dir: ...", "create key dir: ...", "lock key dir: ...", "keygen: ...", "write priv:
// ...", "write pub: ...", or `loadKey`'s.
[[nodiscard]] Result<KeyPair> EnsureKey();

// Reads and checks the two key files (surrounding white space trimmed, line
// breaks inside ignored): the private key must be 64 bytes whose second half
// is the public key of its first ("invalid private key file"), the public key
// 32 bytes ("invalid public key file"). The two files are not compared: the
// public key given back is the public file's. Read errors come back as they
// stand, the private file's first. `SignerID` is left empty.
[[nodiscard]] Result<KeyPair> loadKey(const std::string& privatePath,
                                      const std::string& publicPath);

struct Signed {
  std::string Serialized;  // what a signature file holds
  Sig Record;
};

// Signs `data` with the local key (see `EnsureKey`, whose errors come back
// unchanged).
[[nodiscard]] Result<Signed> SignBytes(std::string_view data);

// The outcome of a check. `Record` is absent only when the record bytes were
// not a JSON signature record; otherwise it holds what was read, valid or
// not. `Outcome` holds the reason when the signature is not valid.
struct Verification {
  std::optional<Sig> Record;
  Status Outcome;
  [[nodiscard]] bool valid() const { return Outcome.has_value(); }
};

// Checks `data` against the serialised record, in this order: JSON ("parse
// sig json: ..."), algorithm ("unsupported algorithm \"...\""), public key
// ("invalid public key in sig"), signature encoding ("invalid signature
// encoding: ..."), the recorded digest when there is one ("bundle SHA256 does
// not match sig's recorded SHA — content was modified"), the signature
// ("signature verification failed"). A valid result says only that the
// bytes match the key inside the record; `VerifyPinned` says whose key it is.
[[nodiscard]] Verification VerifyBytes(std::string_view data, std::string_view record);

// `VerifyBytes`, then the record's public key must equal `pinned` (both
// trimmed of surrounding white space, compared as texts): else "signer's
// public key does not match pinned key — different signer, untrusted". An
// empty pin never matches.
[[nodiscard]] Verification VerifyPinned(std::string_view data, std::string_view record,
                                        std::string_view pinned);

// The serialised form: two-space indented JSON, the five keys in field order,
// no final line break.
[[nodiscard]] std::string serializeSig(const Sig& sig);

// Reads any JSON object into a record: unknown members ignored, missing ones
// left empty, names matched exactly, else without regard to letter case.
// Errors: the JSON reader's, or a member or value of the wrong type.
[[nodiscard]] Result<Sig> parseSig(std::string_view text);

// The Ed25519 primitives, over raw bytes. `ed25519PublicKey` derives the
// public key of a 32-byte seed; `ed25519Sign` takes the 64-byte private key
// (only its seed is used) and gives the 64-byte signature; `ed25519Verify`
// is false for a malformed key or signature as for a wrong one.
[[nodiscard]] Result<std::string> ed25519PublicKey(std::string_view seed);
[[nodiscard]] Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view data);
[[nodiscard]] bool ed25519Verify(std::string_view publicKey, std::string_view data,
                                 std::string_view signature);

}  // namespace ostrivel::signing
