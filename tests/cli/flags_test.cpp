/*
 * Checks a command-line flag parser in the style of Go's flag package: how arguments become typed
 * values, where the flags end, what is printed on an error or a help request, and which exit code
 * follows. Defining a flag on a FlagSet returns a reference to its value; parse writes through it
 * and sends messages to the stream it is given, so the tests parse first and then read the
 * references. Most parsing rules are rows of one table, each run on a fresh Demo. The usage text
 * and the number format behind its defaults are compared exactly.
 */
#include "cli/flags.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrivel::cli {
namespace {

// A small flag set with one flag of each kind; `usage` is its full usage text.
struct Demo {
  // The set must stay the first member: the references below are bound to values it hands out, and
  // members are initialized in this order. Those references must also stay good while further
  // flags are defined, as they are read only after parse.
  FlagSet fs{"demo"};
  std::string& name = fs.stringFlag("name", "", "your name");
  bool& b = fs.boolFlag("b", false, "a switch");
  bool& on = fs.boolFlag("on", true, "on by default");
  std::int64_t& n = fs.intFlag("n", 0, "a count");
  double& f = fs.floatFlag("f", 0, "a ratio");

  // The flags appear sorted by name, not in the order defined above. A one-letter switch has its
  // text on the same line after a tab; the others have it on the next line. Only "on" shows a
  // default, because false, 0 and "" are left out.
  static constexpr const char* kUsage =
      "Usage of demo:\n"
      "  -b\ta switch\n"
      "  -f float\n    \ta ratio\n"
      "  -n int\n    \ta count\n"
      "  -name string\n    \tyour name\n"
      "  -on\n    \ton by default (default true)\n";
};

// A row names only the fields it cares about, and the defaults supply the rest. An unset optional
// means "not checked", which differs from a zero value: .name = "" demands an empty name, while
// leaving it out demands nothing.
struct ParseCase {
  std::vector<std::string> args = {};
  FlagParse outcome = FlagParse::kOk;
  std::string errLine = {};  // the one error line; the usage follows it
  // Compared after each successful parse, so a row that leaves it empty also claims that no
  // argument was left over.
  std::vector<std::string> rest = {};
  std::optional<std::string> name = std::nullopt;
  std::optional<bool> b = std::nullopt;
  std::optional<bool> on = std::nullopt;
  std::optional<std::int64_t> n = std::nullopt;
  std::optional<double> f = std::nullopt;
};

TEST(FlagSetTest, ParseTable) {
  // The table tries both limits and the number just past each. The lowest value is the delicate
  // one: its magnitude, 9223372036854775808, does not fit a signed 64-bit integer, so it cannot be
  // read as a positive number and then negated.
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Integer prefixes choose the base: "010" is octal and gives 8, "0x1F" gives 31, and "08" fails
  // because 8 is no octal digit. "99999999999999999999x" counts as out of range, not as a parse
  // error, since the digits overflow before the "x" matters. For floats, "0x1p-2" is 1 times 2 to
  // the power -2, so 0.25, and hex without a "p" is refused. Too small a number, 1e-400, becomes
  // 0, while too large a one, 1e400, is an error.
  const ParseCase cases[] = {
      // Values after "=" or after a blank, with one or two dashes.
      {.args = {"-name=x"}, .name = "x"},
      {.args = {"--name", "x"}, .name = "x"},
      {.args = {"-name="}, .name = ""},
      {.args = {"-name=a=b"}, .name = "a=b"},
      // A text flag takes the next argument even when it looks like a flag.
      {.args = {"-name", "-b"}, .name = "-b", .b = false},
      // The last of a repeated flag wins.
      {.args = {"-name=a", "--name", "b"}, .name = "b"},
      // Switches: bare or "=value" with the strconv set; never the next argument.
      {.args = {"-b"}, .b = true},
      {.args = {"--b=true"}, .b = true},
      {.args = {"-b", "false"}, .rest = {"false"}, .b = true},
      {.args = {"-on=false"}, .on = false},
      {.args = {"-on=0"}, .on = false},
      {.args = {"-on=f"}, .on = false},
      {.args = {"-on=F"}, .on = false},
      {.args = {"-on=FALSE"}, .on = false},
      {.args = {"-on=False"}, .on = false},
      {.args = {"-b=1"}, .b = true},
      {.args = {"-b=t"}, .b = true},
      {.args = {"-b=T"}, .b = true},
      {.args = {"-b=TRUE"}, .b = true},
      {.args = {"-b=True"}, .b = true},
      {.args = {"-b=yes"},
       .outcome = FlagParse::kError,
       .errLine = "invalid boolean value \"yes\" for -b: parse error"},
      {.args = {"-b="},
       .outcome = FlagParse::kError,
       .errLine = "invalid boolean value \"\" for -b: parse error"},
      {.args = {"-b=tRUE"},
       .outcome = FlagParse::kError,
       .errLine = "invalid boolean value \"tRUE\" for -b: parse error"},
      {.args = {"-b=\"x\n"},
       .outcome = FlagParse::kError,
       .errLine = "invalid boolean value \"\\\"x\\n\" for -b: parse error"},
      // Where the flags end.
      {.args = {"a", "-b"}, .rest = {"a", "-b"}, .b = false},
      {.args = {"-", "-b"}, .rest = {"-", "-b"}, .b = false},
      {.args = {"--", "-b"}, .rest = {"-b"}, .b = false},
      {.args = {"-b", "--", "--"}, .rest = {"--"}, .b = true},
      {.args = {"-b", ""}, .rest = {""}, .b = true},
      {.args = {}, .rest = {}, .name = "", .b = false, .on = true, .n = 0, .f = 0},
      // Syntax and unknown flags.
      {.args = {"---x"}, .outcome = FlagParse::kError, .errLine = "bad flag syntax: ---x"},
      {.args = {"-=x"}, .outcome = FlagParse::kError, .errLine = "bad flag syntax: -=x"},
      {.args = {"--=x"}, .outcome = FlagParse::kError, .errLine = "bad flag syntax: --=x"},
      {.args = {"-x"},
       .outcome = FlagParse::kError,
       .errLine = "flag provided but not defined: -x"},
      {.args = {"--nope=1"},
       .outcome = FlagParse::kError,
       .errLine = "flag provided but not defined: -nope"},
      {.args = {"-B"},
       .outcome = FlagParse::kError,
       .errLine = "flag provided but not defined: -B"},
      {.args = {"-name"}, .outcome = FlagParse::kError, .errLine = "flag needs an argument: -name"},
      {.args = {"-b", "--n"},
       .outcome = FlagParse::kError,
       .errLine = "flag needs an argument: -n"},
      // Integers: Go literal prefixes and underscores, 64-bit range.
      {.args = {"-n", "42"}, .n = 42},
      {.args = {"-n=-7"}, .n = -7},
      {.args = {"-n=+7"}, .n = 7},
      {.args = {"-n=0x1F"}, .n = 31},
      {.args = {"-n=010"}, .n = 8},
      {.args = {"-n=0o17"}, .n = 15},
      {.args = {"-n=0b101"}, .n = 5},
      {.args = {"-n=1_000"}, .n = 1000},
      {.args = {"-n=0"}, .n = 0},
      {.args = {"-n=9223372036854775807"}, .n = kMax},
      {.args = {"-n=-9223372036854775808"}, .n = kMin},
      {.args = {"-n=9223372036854775808"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {.args = {"-n=-9223372036854775809"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"-9223372036854775809\" for flag -n: value out of range"},
      {.args = {"-n=99999999999999999999x"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"99999999999999999999x\" for flag -n: value out of range"},
      {.args = {"-n=abc"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"abc\" for flag -n: parse error"},
      {.args = {"-n="},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"\" for flag -n: parse error"},
      {.args = {"-n=-"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"-\" for flag -n: parse error"},
      {.args = {"-n=08"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"08\" for flag -n: parse error"},
      {.args = {"-n=0x"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"0x\" for flag -n: parse error"},
      {.args = {"-n=1.5"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1.5\" for flag -n: parse error"},
      {.args = {"-n= 1"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \" 1\" for flag -n: parse error"},
      {.args = {"-n=_1"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"_1\" for flag -n: parse error"},
      {.args = {"-n=1__0"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1__0\" for flag -n: parse error"},
      {.args = {"-n=1_"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1_\" for flag -n: parse error"},
      // Floats: decimal, exponent, hex with its "p" exponent, specials.
      {.args = {"-f", "0.25"}, .f = 0.25},
      {.args = {"-f=.5"}, .f = 0.5},
      {.args = {"-f=5."}, .f = 5},
      {.args = {"-f=-1e3"}, .f = -1000},
      {.args = {"-f=0x1p-2"}, .f = 0.25},
      {.args = {"-f=1_000.5"}, .f = 1000.5},
      {.args = {"-f=1e-400"}, .f = 0},
      {.args = {"-f=+Inf"}, .f = std::numeric_limits<double>::infinity()},
      {.args = {"-f=-infinity"}, .f = -std::numeric_limits<double>::infinity()},
      {.args = {"-f=1e400"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1e400\" for flag -f: value out of range"},
      {.args = {"-f=abc"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"abc\" for flag -f: parse error"},
      {.args = {"-f=0x1.8"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"0x1.8\" for flag -f: parse error"},
      {.args = {"-f=1e"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1e\" for flag -f: parse error"},
      {.args = {"-f=."},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \".\" for flag -f: parse error"},
      {.args = {"-f=1.5 "},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"1.5 \" for flag -f: parse error"},
      {.args = {"-f=+nan"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"+nan\" for flag -f: parse error"},
      {.args = {"-f=infx"},
       .outcome = FlagParse::kError,
       .errLine = "invalid value \"infx\" for flag -f: parse error"},
      // Parsing stops at the first error; later flags are not applied.
      {.args = {"-x", "-b"},
       .outcome = FlagParse::kError,
       .errLine = "flag provided but not defined: -x",
       .b = false},
  };
  for (const ParseCase& c : cases) {
    std::string shown;
    // Brackets keep empty arguments and blanks visible in a failure message: {"-b", ""} is shown
    // as "[-b] [] ".
    for (const auto& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    // A fresh set for each row, so that no value or leftover argument of an earlier row can make a
    // later one pass.
    Demo d;
    std::ostringstream err;
    const FlagParse got = d.fs.parse(c.args, err);
    EXPECT_EQ(got, c.outcome);
    if (c.outcome == FlagParse::kError) {
      // The whole output is compared: one error line, a newline, then the full usage, with nothing
      // before or after.
      EXPECT_EQ(err.str(), c.errLine + "\n" + Demo::kUsage);
      EXPECT_EQ(flagExitCode(got), 2);
    } else {
      EXPECT_EQ(err.str(), "");
      // Leftover arguments are compared only here, after a parse that succeeded; error rows say
      // nothing about them.
      EXPECT_EQ(d.fs.args(), c.rest);
    }
    // The values are checked outside the branch above, so error rows can use them too: the last
    // row expects b to be false because parsing stopped at "-x" before reaching "-b".
    if (c.name) {
      EXPECT_EQ(d.name, *c.name);
    }
    if (c.b) {
      EXPECT_EQ(d.b, *c.b);
    }
    if (c.on) {
      EXPECT_EQ(d.on, *c.on);
    }
    if (c.n) {
      EXPECT_EQ(d.n, *c.n);
    }
    if (c.f) {
      EXPECT_EQ(d.f, *c.f);
    }
  }
}

// This value cannot be a row of the table, because NaN compares unequal to itself and the equality
// check there would fail.
TEST(FlagSetTest, NaNValue) {
  Demo d;
  std::ostringstream err;
  ASSERT_EQ(d.fs.parse({"-f=NaN"}, err), FlagParse::kOk);
  EXPECT_TRUE(std::isnan(d.f));
}

TEST(FlagSetTest, HelpWordsPrintUsageOnly) {
  // The help words work with one or two dashes, and a value after "=" does not change that.
  for (const std::string arg : {"-h", "-help", "--help", "--h", "-help=1"}) {
    SCOPED_TRACE(arg);
    Demo d;
    std::ostringstream err;
    // The help word stands between two valid flags. The one after it must not be applied, which
    // the empty name at the end shows.
    const FlagParse got = d.fs.parse({"-b", arg, "-name=late"}, err);
    EXPECT_EQ(got, FlagParse::kHelp);
    // Asking for help is no failure, so the exit code is 0 and the usage comes without an error
    // line, unlike the 2 that follows a parse error.
    EXPECT_EQ(flagExitCode(got), 0);
    EXPECT_EQ(err.str(), Demo::kUsage);
    EXPECT_EQ(d.name, "");
  }
}

// Defining "h" takes away its built-in meaning for this set only, and for that one word only.
TEST(FlagSetTest, DefinedHelpFlagIsAnOrdinaryFlag) {
  FlagSet fs("own-help");
  bool& h = fs.boolFlag("h", false, "hosts");
  std::ostringstream err;
  EXPECT_EQ(fs.parse({"-h"}, err), FlagParse::kOk);
  EXPECT_TRUE(h);
  // This must come before the next parse, which uses the same stream and gets a help request.
  EXPECT_EQ(err.str(), "");
  // "-help" is still the help request, as it is not defined.
  EXPECT_EQ(fs.parse({"-help"}, err), FlagParse::kHelp);
}

// Whether a flag was given is kept apart from its value, so a caller can tell an explicit default
// from none at all.
TEST(FlagSetTest, IsSetTellsGivenFromDefaulted) {
  Demo d;
  std::ostringstream err;
  ASSERT_EQ(d.fs.parse({"-name=", "-on=true", "rest", "-b"}, err), FlagParse::kOk);
  EXPECT_TRUE(d.fs.isSet("name"));  // given, even though empty
  EXPECT_TRUE(d.fs.isSet("on"));    // given, even though equal to the default
  // "rest" ends the flags, so the "-b" behind it is a plain argument and comes back in args().
  EXPECT_FALSE(d.fs.isSet("b"));    // after the first non-flag argument
  EXPECT_FALSE(d.fs.isSet("n"));
  // A name that was never defined counts as not given; asking for it is no error.
  EXPECT_FALSE(d.fs.isSet("missing"));
  EXPECT_EQ(d.fs.args(), (std::vector<std::string>{"rest", "-b"}));
}

TEST(FlagSetTest, UsageLayout) {
  // The name may hold a blank, as a subcommand's does, and is printed as it is.
  FlagSet fs("sync plan-hub");
  // Defined out of order: the usage sorts by name, bytewise.
  fs.stringFlag("policy", "strict", "strict|merge|overwrite");
  fs.boolFlag("v", false, "verbose");
  fs.boolFlag("k", true, "keep");
  fs.boolFlag("dry-run", false, "print the list of files");
  // A word in back quotes becomes the placeholder after the flag name, and the quotes are dropped
  // from the text: "-in file", then "input file to read".
  fs.stringFlag("in", "", "input `file` to read");
  // A switch normally has no placeholder, but back quotes give it one. It then no longer fits the
  // short form, so its text moves to the next line although the name is one letter.
  fs.boolFlag("q", false, "`mode` for quiet");
  // An empty pair of back quotes gives an empty placeholder, so this text flag is laid out like a
  // one-letter switch, on one line.
  fs.stringFlag("e", "", "``empty name");
  // One back quote without a partner is ordinary text, and the placeholder stays "string".
  fs.stringFlag("apostrophe", "", "it`s a single back quote");
  // The second line of a description gets the same indent as the first.
  fs.stringFlag("x", "", "first line\nsecond line");
  // Text defaults are shown in double quotes with escapes, so a quote or a newline in them cannot
  // break the layout.
  fs.stringFlag("out", "a\"b\n", "output");
  fs.intFlag("max-tokens", 4096, "max response tokens");
  // A default equal to the zero value of its type is left out, while -3 in the next definition is
  // shown.
  fs.intFlag("count", 0, "zero is not shown");
  fs.intFlag("neg", -3, "negative");
  fs.floatFlag("threshold", 0.6, "only prompt below this");
  // Float defaults are printed in the short form that GoFloatFormatting checks, so 1e6 appears as
  // 1e+06 and not as 1000000.
  fs.floatFlag("big", 1e21, "big");
  fs.floatFlag("million", 1e6, "million");
  fs.floatFlag("zero", 0, "zero");
  // Sorting compares bytes, and "Z" (0x5A) is lower than "a" (0x61), so this flag comes first of
  // all.
  fs.stringFlag("Z", "", "upper case sorts first");
  fs.stringFlag("token", "", "optional PAT");

  EXPECT_EQ(fs.usage(),
            "Usage of sync plan-hub:\n"
            "  -Z string\n    \tupper case sorts first\n"
            "  -apostrophe string\n    \tit`s a single back quote\n"
            "  -big float\n    \tbig (default 1e+21)\n"
            "  -count int\n    \tzero is not shown\n"
            "  -dry-run\n    \tprint the list of files\n"
            "  -e\tempty name\n"
            "  -in file\n    \tinput file to read\n"
            "  -k\tkeep (default true)\n"
            "  -max-tokens int\n    \tmax response tokens (default 4096)\n"
            "  -million float\n    \tmillion (default 1e+06)\n"
            "  -neg int\n    \tnegative (default -3)\n"
            "  -out string\n    \toutput (default \"a\\\"b\\n\")\n"
            "  -policy string\n    \tstrict|merge|overwrite (default \"strict\")\n"
            "  -q mode\n    \tmode for quiet\n"
            "  -threshold float\n    \tonly prompt below this (default 0.6)\n"
            "  -token string\n    \toptional PAT\n"
            "  -v\tverbose\n"
            "  -x string\n    \tfirst line\n    \tsecond line\n"
            "  -zero float\n    \tzero\n");
}

TEST(FlagSetTest, EmptyNameAndNoFlags) {
  FlagSet unnamed("");
  // Without a name the header is just "Usage:", with no "of" and no blank after it.
  EXPECT_EQ(unnamed.usage(), "Usage:\n");
  FlagSet bare("info");
  std::ostringstream err;
  EXPECT_EQ(bare.parse({"-json"}, err), FlagParse::kError);
  // A set without flags still prints its header after the error line, and nothing below it.
  EXPECT_EQ(err.str(), "flag provided but not defined: -json\nUsage of info:\n");
}

// The text has the fewest digits that read back as the same double, which is why 0.1 + 0.2 needs
// 17 of them. The exponent form is used for decimal exponents below -4 or from 6 up: 100000 and
// 0.0001 stay plain, while 1000000 becomes 1e+06 and 0.00001 becomes 1e-05. The exponent has a
// sign and at least two digits.
TEST(FlagSetTest, GoFloatFormatting) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {0.6, "0.6"},
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {100000, "100000"},
      {123456.5, "123456.5"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Comparing text rather than numbers lets the table hold NaN and tell -0 from 0, which are
    // equal as doubles.
    EXPECT_EQ(formatGoFloat(c.v), c.want);
  }
}

}  // namespace
}  // namespace ostrivel::cli
