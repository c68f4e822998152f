// The provenance and transfer commands: sign and verify-sig make and check a
// detached signature of a file, seal and unseal encrypt and decrypt one under
// a passphrase. All four work on the file's bytes as they are.

#include "signing/signing.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"
#include "base/fs.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "transfer/seal.hpp"

namespace ostrivel::cli {
namespace {

// The terminal state to put back, for the signal handler too.
struct termios gSavedTerminal {};
volatile sig_atomic_t gEchoOff = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction gPreviousActions[std::size(kEndingSignals)];

void restoreEchoAndReraise(int sig) {
  if (gEchoOff != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  gEchoOff = 0;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    if (kEndingSignals[i] == sig) ::sigaction(sig, &gPreviousActions[i], nullptr);
  }
  // Delivered as soon as this handler returns, with the disposition the
  // process had before, so it ends (or not) as it would have.
  ::raise(sig);
}

// Turns terminal echo off on standard input while a passphrase is typed and
// puts it back when the read ends, however it ends: normally, or by a signal
// that ends the process (Ctrl-C at the prompt must not leave a shell that
// shows nothing typed). Does nothing when standard input is not a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    struct sigaction action {};
    action.sa_handler = restoreEchoAndReraise;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &gPreviousActions[i]);
      // A signal the process ignores stays ignored.
      if (gPreviousActions[i].sa_handler == SIG_IGN) continue;
      ::sigaction(kEndingSignals[i], &action, nullptr);
    }
    struct termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    gEchoOff = 1;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) gEchoOff = 0;
    active_ = true;
  }
  ~EchoOff() {
    if (!active_) return;
    if (gEchoOff != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gEchoOff = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      ::sigaction(kEndingSignals[i], &gPreviousActions[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

  [[nodiscard]] bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Reads the passphrase typed after the prompt: the whole line without its
// line break, blanks kept (a passphrase may hold them); an empty line, the
// end of input or a read error give an empty one.
std::string promptPassphrase(Io& io) {
  io.err << "Passphrase: " << std::flush;
  std::string line;
  {
    std::optional<EchoOff> echo;
    if (&io.in == &std::cin) echo.emplace();
    if (!std::getline(io.in, line)) line.clear();
    // The Enter typed was not echoed either.
    if (echo && echo->active()) io.err << "\n";
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct SecretText {
  std::string value;
  ~SecretText() {
    if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
  }
};

// Narrows an existing regular file at `path` (links followed, as the write
// will follow them) to 0600 before plaintext goes into it, so a file that was
// readable by others does not keep showing the bundle to them.
Status makePrivate(const std::string& path) {
  TRY_ASSIGN(const base::FileInfo info, base::statPath(path));
  if (!info.exists || info.type != base::FileType::Regular || info.mode == 0600) return {};
  if (::chmod(path.c_str(), 0600) != 0) return fail(base::pathError("chmod", path, errno));
  return {};
}

}  // namespace

int cmdSign(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("sign");
  const std::string& in = fs.stringFlag("in", "", "bundle to sign");
  std::string& out = fs.stringFlag("out", "", "sig file (default: <in>.sig)");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  if (out.empty()) out = in + ".sig";
  auto data = base::readFile(in);
  if (!data) {
    io.err << "read: " << data.error().message << "\n";
    return 1;
  }
  auto sig = signing::SignBytes(*data);
  if (!sig) {
    io.err << "sign: " << sig.error().message << "\n";
    return 1;
  }
  std::ostream& status = statusStream(out, io);
  if (auto w = base::writeOutputFile(out, sig->Serialized, 0644); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  const signing::Sig& r = sig->Record;
  status << "signed " << in << " \u2192 " << out << "\n"
         << "  signer_id  : " << r.SignerID << "\n"
         << "  public_key : " << r.PublicKey << "\n"
         << "  bundle_sha : " << r.BundleSHA << "\n"
         << "\n"
         << "share the .sig alongside the bundle. Recipients verify with:\n"
         << "  ostrivel verify-sig --in " << in << " --sig " << out << "\n";
  return 0;
}

int cmdVerifySig(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("verify-sig");
  const std::string& in = fs.stringFlag("in", "", "bundle file");
  std::string& sigPath = fs.stringFlag("sig", "", "sig file (default: <in>.sig)");
  const std::string& pin = fs.stringFlag(
      "pin", "", "optional pinned public key (base64) \u2014 require this exact signer");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty()) {
    io.err << "error: --in required\n";
    return 2;
  }
  if (sigPath.empty()) sigPath = in + ".sig";
  auto data = base::readFile(in);
  if (!data) {
    io.err << "read bundle: " << data.error().message << "\n";
    return 1;
  }
  auto record = base::readFile(sigPath);
  if (!record) {
    io.err << "read sig: " << record.error().message << "\n";
    return 1;
  }
  const signing::Verification v = pin.empty() ? signing::VerifyBytes(*data, *record)
                                              : signing::VerifyPinned(*data, *record, pin);
  if (v.Record) {
    io.out << "signer_id : " << v.Record->SignerID << "\n"
           << "public_key: " << v.Record->PublicKey << "\n"
           << "bundle_sha: " << v.Record->BundleSHA << "\n";
  }
  if (!v.valid()) {
    io.out << "\n\u2717 signature INVALID\n  " << v.Outcome.error().message << "\n";
    return 1;
  }
  io.out << "\n\u2713 signature VALID\n";
  if (pin.empty()) {
    // Without a pin the check proves only that the bytes match the key the
    // signature file itself names; anyone can make such a pair.
    io.out << "  signer NOT pinned: this checks integrity only, not who signed. Pass --pin "
              "<public_key> with the signer's known key to check the signer.\n";
  } else {
    io.out << "  signer pinned: the public key matches --pin\n";
  }
  return 0;
}

int cmdSeal(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("seal");
  const std::string& in = fs.stringFlag("in", "", "plaintext bundle (e.g. clean.json)");
  const std::string& out = fs.stringFlag("out", "", "output sealed blob (e.g. clean.zevo)");
  const std::string& given =
      fs.stringFlag("passphrase", "", "passphrase (omit to auto-generate a 7-word one)");
  const std::int64_t& words =
      fs.intFlag("words", transfer::kDefaultWords,
                 fmt::format("word count when auto-generating a passphrase, {} to {}",
                             transfer::kMinWords, transfer::kMaxWords));
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty() || out.empty()) {
    io.err << "error: --in and --out required\n";
    return 2;
  }
  const bool generate = given.empty();
  // A count below 1 asks for the default; a short one would make a
  // passphrase an offline search can exhaust.
  if (generate && words >= 1 && (words < transfer::kMinWords || words > transfer::kMaxWords)) {
    io.err << "error: " << transfer::wordCountError("--words", words) << "\n";
    return 2;
  }
  auto plain = base::readFile(in);
  if (!plain) {
    io.err << "read: " << plain.error().message << "\n";
    return 1;
  }
  SecretText passphrase;
  if (generate) {
    auto made = transfer::GeneratePassphrase(words < 1 ? 0 : static_cast<int>(words));
    if (!made) {
      io.err << "passphrase: " << made.error().message << "\n";
      return 1;
    }
    passphrase.value = std::move(*made);
  } else {
    passphrase.value = given;
  }
  auto sealed = transfer::Seal(*plain, passphrase.value);
  if (!sealed) {
    io.err << "seal: " << sealed.error().message << "\n";
    return 1;
  }
  std::ostream& status = statusStream(out, io);
  if (auto w = base::writeOutputFile(out, *sealed, 0600); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  status << "sealed " << plain->size() << " \u2192 " << sealed->size() << " bytes \u2192 " << out
         << "\n\n";
  if (generate) {
    status << "   Passphrase (needed to unseal):\n\n     " << passphrase.value << "\n\n";
  }
  status << "   Share the file + passphrase via SEPARATE channels (e.g. AirDrop the file,\n"
            "   text the passphrase). Anyone with both can decrypt; anyone with only one "
            "cannot.\n";
  return 0;
}

int cmdUnseal(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("unseal");
  const std::string& in = fs.stringFlag("in", "", "sealed blob");
  const std::string& out = fs.stringFlag("out", "", "output plaintext bundle");
  const std::string& given =
      fs.stringFlag("passphrase", "", "passphrase (will prompt stdin if omitted)");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  if (in.empty() || out.empty()) {
    io.err << "error: --in and --out required\n";
    return 2;
  }
  auto blob = base::readFile(in);
  if (!blob) {
    io.err << "read: " << blob.error().message << "\n";
    return 1;
  }
  SecretText passphrase;
  passphrase.value = given.empty() ? promptPassphrase(io) : given;
  auto plain = transfer::Unseal(*blob, passphrase.value);
  if (!plain) {
    io.err << "unseal: " << plain.error().message << "\n";
    return 1;
  }
  std::ostream& status = statusStream(out, io);
  // The plaintext is 0600 whatever stood at --out before.
  if (auto w = makePrivate(out); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  if (auto w = base::writeOutputFile(out, *plain, 0600); !w) {
    io.err << "write: " << w.error().message << "\n";
    return 1;
  }
  status << "unsealed " << blob->size() << " \u2192 " << plain->size() << " bytes \u2192 " << out
         << "\n";
  return 0;
}

}  // namespace ostrivel::cli
