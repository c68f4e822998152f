#pragma once

// A named set of command-line flags with the parsing rules, messages and usage
// layout of Go's standard flag package. Parsing never exits: it reports
// whether the arguments parsed, asked for help or failed, and the command
// handler picks the exit code (see `flagExitCode`).

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace ostrivel::cli {

enum class FlagParse {
  kOk,     // every flag parsed; `args()` holds what follows them
  kHelp,   // -h, -help or --help (not defined as flags): usage was printed
  kError,  // a flag error: its line and the usage were printed
};

// The exit code a handler ends with after a parse that did not succeed: 0
// for help, 2 for a flag error (and 0 for kOk, which is not meant to end it).
[[nodiscard]] int flagExitCode(FlagParse outcome);

class FlagSet {
 public:
  // `name` heads the usage text ("Usage of <name>:"); usually the command
  // word or words ("migrate", "sync plan-hub").
  explicit FlagSet(std::string name);

  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define a flag and return a reference to its value, which holds `def` until
  // parsing sets it; the reference stays valid for the life of the set. A
  // back-quoted word in `usage` names the value in the usage text. Names must
  // be unique, non-empty and must not start with "-" or contain "=".
  std::string& stringFlag(std::string name, std::string def, std::string usage);
  bool& boolFlag(std::string name, bool def, std::string usage);
  std::int64_t& intFlag(std::string name, std::int64_t def, std::string usage);
  double& floatFlag(std::string name, double def, std::string usage);

  // Parses `arguments` (those after the command word). Flags take one or two
  // leading dashes; parsing stops at "--" (consumed), at "-" alone or at the
  // first argument that does not start with "-". A flag given twice keeps the
  // last value. Help and error output go to `err`.
  [[nodiscard]] FlagParse parse(const std::vector<std::string>& arguments, std::ostream& err);

  // The arguments left after the flags.
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }

  // Whether `name` was given on the command line (not merely defaulted).
  [[nodiscard]] bool isSet(std::string_view name) const;

  [[nodiscard]] const std::string& name() const { return name_; }

  // "Usage of <name>:\n" followed by `defaults()`.
  [[nodiscard]] std::string usage() const;

  // One entry per flag, sorted by name: "  -name type", the help text on the
  // next line after four blanks and a tab (on the same line after a tab for a
  // one-letter flag without a type), and the default when it is not the zero
  // value.
  [[nodiscard]] std::string defaults() const;

 private:
  using Value = std::variant<std::string, bool, std::int64_t, double>;
  struct Flag {
    std::string name;
    std::string usage;
    std::string defValue;  // the default in its printed form
    Value value;
  };

  Flag& define(std::string name, std::string usage, std::string defValue, Value value);
  // Parses one argument off the front of `rest`; false when the flags ended
  // (outcome kOk) or on help or error (outcome set accordingly).
  bool parseOne(std::vector<std::string>& rest, std::ostream& err, FlagParse& outcome);
  FlagParse failf(std::ostream& err, const std::string& message) const;

  std::string name_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> formal_;
  std::set<std::string, std::less<>> actual_;
  std::vector<std::string> args_;
};

// Value parsers with the acceptance rules of Go's strconv, exposed for tests.
// Errors are "parse error" or "value out of range".
[[nodiscard]] Result<bool> parseGoBool(std::string_view s);
[[nodiscard]] Result<std::int64_t> parseGoInt(std::string_view s);
[[nodiscard]] Result<double> parseGoFloat(std::string_view s);

// `v` in the shortest form that reads back exactly, as Go's %v prints a
// float64: "0.6", "100000", "1e+06", "1e-05", "+Inf", "NaN".
[[nodiscard]] std::string formatGoFloat(double v);

}  // namespace ostrivel::cli
