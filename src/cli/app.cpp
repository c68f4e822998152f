#include "cli/app.hpp"

#include <iostream>
#include <new>
#include <span>

#include "cli/commands.hpp"
#include "cli/terminal_output.hpp"
#include "cli/version.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::cli {

namespace {

struct Command {
  std::string_view word;
  // Null while the command is not built yet; the dispatcher then answers
  // with `notAvailable`.
  Handler handler;
};

// "update" is the same command as "upgrade": one handler, the same arguments.
constexpr Handler kUpgrade = cmdUpgrade;

// Matched exactly against the first argument, in this order.
// clang-format off
constexpr Command kCommands[] = {
    {"preview", cmdPreview},
    {"build", cmdBuild},
    {"migrate", cmdMigrate},
    {"export", cmdExport},
    {"import", cmdImport},
    {"rollback", cmdRollback},
    {"sync", cmdSync},
    {"distill", cmdDistill},
    {"scrub", cmdScrub},
    {"diff", cmdDiff},
    {"verify", cmdVerify},
    {"seal", cmdSeal},
    {"unseal", cmdUnseal},
    {"sign", cmdSign},
    {"verify-sig", cmdVerifySig},
    {"bootstrap", cmdBootstrap},
    {"synthesize", cmdSynthesize},
    {"enrich", cmdEnrich},
    {"review", cmdReview},
    {"info", cmdInfo},
    {"upgrade", kUpgrade},
    {"update", kUpgrade},
    {"completion", cmdCompletion},
    {"doctor", cmdDoctor},
    {"mcp", cmdMCP},
};
// clang-format on

constexpr std::string_view kHelpWords[] = {"-h", "help", "--help"};
constexpr std::string_view kVersionWords[] = {"-v", "--version", "version"};

// Synopsis columns: "    ostrivel " plus an eleven-character word field;
// continuation lines start one column left of the synopsis.
constexpr std::string_view kUsage =
    R"USAGE(Ostrivel — move, build, and verify your AI agent harness.

USAGE
  Simple flows:
    ostrivel preview --from claude-code --to codex
    ostrivel preview --build --github <u> --to codex
    ostrivel build   --github <u> --to codex
    ostrivel build   --github <u> --to claude-code

  Migration:
    ostrivel migrate    --from <tool> --to <tool> [--src <path>] [--dst <path>]
                       [--policy strict|merge|overwrite] [--dry-run]
                       [--scrub-org <name>]
    ostrivel export     --from <tool> [--root <path>] --out <bundle.json>
                       [--include-sessions]
    ostrivel import     --to <tool>   [--root <path>] --in <bundle.json>
                       [--policy strict|merge|overwrite] [--dry-run]
    ostrivel sync       inspect|export|plan|apply
                       (Codex-to-Codex local machine sync)
    ostrivel sync       hub|pull|plan-push|push|auto
                       (central local Claude/Codex/Cursor harness sync)
    ostrivel sync       export-hub|plan-hub|apply-hub
                       (low-level local harness hub commands)
    ostrivel distill    inspect|plan|apply|verify
                       (sanitized local harness snapshot)
    ostrivel rollback   --root <path> --snapshot <path> [--dry-run [--json]]
    ostrivel diff       --a <A.json> --b <B.json>
    ostrivel verify     --root <imported-dir>

  Advanced bundle workflow:
    ostrivel bootstrap  [--github <u>] [--rss <url>] [--hn <u>] --out bundle.json
    ostrivel synthesize --in bundle.json --out rich.json
                       [--provider anthropic|openai|ollama] [--api-key <k>]
    ostrivel enrich     [--github <u>] [--rss <url>] [--hn <u>] --out bundle.json
                       (bootstrap → synthesize → scrub pipeline)
    ostrivel review     --in bundle.json [--out b.json] [--threshold 0.6]

  DLP / transfer / provenance:
    ostrivel scrub      --in b.json --out clean.json [--org <name>] [--blocklist <f>]
    ostrivel seal       --in b.json --out b.zevo [--passphrase <p>]
    ostrivel unseal     --in b.zevo --out b.json [--passphrase <p>]
    ostrivel sign       --in b.json [--out b.json.sig]
    ostrivel verify-sig --in b.json [--sig b.json.sig] [--pin <pubkey>]

  Operations:
    ostrivel doctor                  (environment check)
    ostrivel doctor --support        (offline JSON for voluntary support sharing)
    ostrivel mcp                     (stdio MCP server for agents)
    ostrivel upgrade                 (install latest included CLI)
    ostrivel version

SUPPORTED TOOLS
  V1 product flow:
    claude-code · codex

  Advanced import/export adapters also exist for other tools.

WORKFLOW (new user, no existing harness):
    ostrivel preview --build --github your-username --to codex
    ostrivel build --github your-username --to codex

WORKFLOW (one-command migration — preferred):
    ostrivel preview --from claude-code --to codex
    ostrivel migrate --from claude-code --to codex --include-sessions
    ostrivel migrate --from codex --to claude-code

WORKFLOW (migration to another device):
    ostrivel export --from claude-code --out b.json
    ostrivel scrub  --in b.json --out clean.json --org "Acme"
    ostrivel seal   --in clean.json --out clean.zevo
    # transfer clean.zevo + passphrase via any channel (AirDrop/USB/etc)
    ostrivel unseal --in clean.zevo --out clean.json
    ostrivel import --to codex --in clean.json --root ~/.codex)USAGE";

#define OSTRIVEL_STR_(x) #x
#define OSTRIVEL_STR(x) OSTRIVEL_STR_(x)
// The compiler that built the program stands for its runtime.
constexpr std::string_view kRuntime = "gcc " OSTRIVEL_STR(__GNUC__) "." OSTRIVEL_STR(
    __GNUC_MINOR__) "." OSTRIVEL_STR(__GNUC_PATCHLEVEL__);
#undef OSTRIVEL_STR
#undef OSTRIVEL_STR_

constexpr std::string_view kOs = "linux";
constexpr std::string_view kArch = "amd64";

bool isOneOf(std::string_view word, std::span<const std::string_view> words) {
  for (const std::string_view w : words) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace

int notAvailable(std::string_view word, Io& io) {
  io.err << word << ": not available in this build yet\n";
  return 1;
}

std::string_view usageText() {
  return kUsage;
}

void usage(std::ostream& err) {
  err << kUsage << "\n";
}

std::string versionLine() {
  std::string line = "ostrivel ";
  line += programVersion;
  line += " (schema ";
  line += schema::kSchemaVersion;
  line += ", ";
  line += kRuntime;
  line += " ";
  line += kOs;
  line += "/";
  line += kArch;
  line += ")\n";
  return line;
}

int run(const std::vector<std::string>& args, Io& io) {
  if (args.empty()) {
    usage(io.err);
    return 2;
  }
  const std::string& word = args.front();
  if (isOneOf(word, kHelpWords)) {
    usage(io.err);
    return 0;
  }
  if (isOneOf(word, kVersionWords)) {
    io.out << versionLine();
    return 0;
  }
  for (const Command& cmd : kCommands) {
    if (word != cmd.word) continue;
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (cmd.handler == nullptr) return notAvailable(cmd.word, io);
    return cmd.handler(rest, io);
  }
  // Unknown words, empty ones and options ahead of a command alike.
  usage(io.err);
  return 2;
}

int runMain(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Every line printed goes through the terminal-safe filter. The two
  // streams keep the ties and buffering of the standard ones: standard error
  // flushed after each write and standard output before it, and standard
  // output before standard input is read (a prompt shows before its answer).
  TerminalSafeBuffer outBuffer(std::cout.rdbuf());
  TerminalSafeBuffer errBuffer(std::cerr.rdbuf());
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  err.setf(std::ios_base::unitbuf);
  err.tie(&out);
  std::ostream* const stdinTie = std::cin.tie(&out);
  Io io{std::cin, out, err};
  int code = 1;
  try {
    code = run(args, io);
  } catch (const std::bad_alloc&) {
    // The inputs that can be large are read where an allocation failure
    // becomes their own error; this is the last line, so that no input
    // aborts the program.
    std::cerr << "error: out of memory\n";
  }
  out.flush();
  err.flush();
  outBuffer.finish();
  errBuffer.finish();
  std::cin.tie(stdinTie);
  return code;
}

}  // namespace ostrivel::cli
