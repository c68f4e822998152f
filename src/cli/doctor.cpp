// The `doctor` command: the environment report as text or JSON, or, alone
// with --support, the offline support report.

#include "cli/doctor.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.hpp"
#include "cli/flags.hpp"
#include "cli/version.hpp"
#include "doctor/support.hpp"

namespace ostrivel::cli {

namespace {

struct SupportArgs {
  bool requested = false;
  bool allowed = false;
};

// Looked at before any flag parsing: any spelling that starts with the word
// asks for the support report, and only the bare word alone gets it, so no
// other flag can ride along into a report meant to be shared.
SupportArgs doctorSupportArgs(const std::vector<std::string>& args) {
  SupportArgs s;
  for (const std::string& a : args) {
    if (a.starts_with("--support") || a.starts_with("-support")) s.requested = true;
  }
  s.allowed = args.size() == 1 && (args[0] == "--support" || args[0] == "-support");
  return s;
}

}  // namespace

int runDoctor(const std::vector<std::string>& args, Io& io, const doctor::Settings& settings) {
  const SupportArgs support = doctorSupportArgs(args);
  if (support.requested && !support.allowed) {
    io.err << "error: use ostrivel doctor --support without other arguments\n";
    return 2;
  }
  if (support.requested) {
    io.out << doctor::EncodeSupportJson(doctor::Support(programVersion)) << "\n";
    io.out.flush();
    if (!io.out) {
      io.err << "error: could not write support report\n";
      return 1;
    }
    return 0;
  }

  FlagSet fs("doctor");
  // Listed for the usage text; every argument that would set it was handled
  // above.
  (void)fs.boolFlag("support", false, "offline JSON for voluntary support sharing; use alone");
  const bool& json = fs.boolFlag("json", false, "emit machine-readable JSON instead of human text");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  const doctor::Report report = doctor::Run(programVersion, settings);
  if (json) {
    io.out << doctor::EncodeJson(report) << "\n";
  } else {
    report.Print(io.out);
  }
  return report.Errors.empty() ? 0 : 1;
}

int cmdDoctor(const std::vector<std::string>& args, Io& io) {
  return runDoctor(args, io, doctor::settingsFromEnvironment());
}

}  // namespace ostrivel::cli
