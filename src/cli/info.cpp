// The `info` command: a summary of one bundle file for a person (text) or a
// script (JSON). It only reads the file.

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/time.hpp"
#include "cli/bundle_file.hpp"
#include "cli/commands.hpp"
#include "cli/flags.hpp"

namespace ostrivel::cli {
namespace {

// Loads one bundle and reports its counts, confidence figures and warnings as text or as one JSON
// object. `cmdInfo` drives it: it takes the path from the flag or the first argument, reads the
// bundle, then hands it to `printInfoText` or `emitInfoJSON`, which share `confidenceOf`. Before
// the JSON form, a bundle without warnings sends the file through a second parse with
// `WarningsKind`, because the loaded record cannot tell an empty list from an absent one. The
// report goes to `io.out` and messages to `io.err`; a missing path ends with 2, a failed read or
// encode with 1.
constexpr std::string_view kUsageLine = "usage: ostrivel info [--in] <bundle.json> [--json]";
// An exclusive bound: a memory at exactly 0.6 is not low. The text form spells the figure out in
// its "low (<0.6)" label, so the two must change together.
constexpr double kLowConfidence = 0.6;

// Types the text form lists, in this order; "(unset)" is an empty type.
constexpr std::string_view kListedTypes[] = {"user", "feedback", "project", "reference", "(unset)"};

// `low` and `unset` never count the same memory, while `mean` takes in the unset ones as zeros.
struct Confidence {
  double mean = 0;
  std::int64_t low = 0;    // set and below 0.6
  std::int64_t unset = 0;  // exactly 0, which is what an absent value reads as
};

// Walks the list once. For confidences 0.9, 0.5 and 0 the sum is 1.4, so the mean is about 0.47,
// with one low and one unset.
Confidence confidenceOf(const schema::List<schema::Memory>& memories) {
  Confidence c;
  // Without this return an empty list would divide 0 by 0 and give a NaN mean; it yields all zeros
  // instead.
  if (memories.empty()) return c;
  double sum = 0;
  for (const schema::Memory& m : memories) {
    sum += m.Confidence;
    // Tested first because 0 is also below the bound: in the other order every unset memory would
    // count as low.
    if (m.Confidence == 0) {
      ++c.unset;
    } else if (m.Confidence < kLowConfidence) {
      ++c.low;
    }
  }
  c.mean = sum / static_cast<double>(memories.size());
  return c;
}

// `x` with two decimals, non-finite values as "+Inf", "-Inf" and "NaN".
std::string twoDecimals(double x) {
  // Handled before formatting, since fmt would spell these values "nan" and "inf".
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  return fmt::format("{:.2f}", x);
}

// "2026-09-14 10:15:02Z", or "2026-09-14 12:15:02+02": the time in the offset
// it was read with, the offset as its sign and whole hours.
std::string exportedText(const base::Time& t) {
  const base::CivilTime c = base::civil(t);
  std::string zone = "Z";
  if (t.offsetSeconds != 0) {
    // The sign is taken before `std::abs`, so the division works on a positive number. 19800
    // seconds are 330 minutes and give "+05"; -12600 are -210 minutes and give "-03". Minutes
    // beyond the whole hour are not shown.
    const int minutes = t.offsetSeconds / 60;
    zone = fmt::format("{}{:02d}", minutes < 0 ? '-' : '+', std::abs(minutes) / 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, zone);
}

// Whether the file's top-level "warnings" member is a list ("[]" reads as an
// empty list, which the JSON form keeps apart from an absent or null one).
// The bundle record does not keep that apart, so this reads the member's kind
// from the parse events, skipping every other value.
class WarningsKind : public base::JsonEvents {
 public:
  // The exact spelling wins whenever it occurs, wherever it stands in the file: {"Warnings": [],
  // "warnings": null} is no list. With neither spelling present the answer is false.
  [[nodiscard]] bool isList() const { return exact_ ? *exact_ : folded_.value_or(false); }

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool string(string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool start_object(std::size_t) override {
    // Judged before the depth grows, because the object is itself a value of the enclosing level.
    // Counted afterwards, a top-level "warnings" object would appear at depth 2 and leave no
    // verdict.
    scalar(false);
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // The one event that records true. It clears `pending_`, so the elements that follow cannot
    // change the verdict.
    scalar(true);
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Depth 1 holds the direct members of a top-level object; a "warnings" key nested deeper is
    // passed over.
    if (depth_ != 1) return true;
    if (name == "warnings") {
      // A repeated exact key points here again, so its last value decides. For other letter cases
      // the first one seen is kept.
      pending_ = &exact_;
    } else if (!folded_ && base::equalFold(name, "warnings")) {
      pending_ = &folded_;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The value that follows a matching key decides its kind.
  bool scalar(bool list) {
    if (pending_ != nullptr && depth_ == 1) *pending_ = list;
    // Cleared after each value, so a verdict comes only from the value directly behind its key.
    pending_ = nullptr;
    return true;
  }

  int depth_ = 0;
  std::optional<bool> exact_, folded_;
  // Points at `exact_` or `folded_` of this same object between a matching key and its value, and
  // is null otherwise.
  std::optional<bool>* pending_ = nullptr;
};

// Counts every type but prints only those in `kListedTypes`, so the figures can add up to less
// than the number of memories. Two "user", one empty and one "custom" give "user=2, (unset)=1"; a
// list with only unlisted types gives "(none)".
std::string memTypeBreakdown(const schema::List<schema::Memory>& memories) {
  std::map<std::string_view, std::int64_t> counts;
  for (const schema::Memory& m : memories) {
    // The map's keys are views into the memories' own strings, so the list must stay unchanged
    // while `counts` is in use.
    ++counts[m.Type.empty() ? std::string_view("(unset)") : std::string_view(m.Type)];
  }
  std::string out;
  for (const std::string_view type : kListedTypes) {
    const auto it = counts.find(type);
    if (it == counts.end()) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={}", type, it->second);
  }
  return out.empty() ? "(none)" : out;
}

// Builds the whole object in `text` and writes it to `out` only at the end, so a failure on the
// export time or the mean returns with nothing printed.
Status emitInfoJSON(std::ostream& out, const std::string& path, const schema::Bundle& b,
                    bool warningsList) {
  TRY_ASSIGN(const std::string exported, base::formatRFC3339(b.ExportedAt));
  const Confidence c = confidenceOf(b.Memories);
  // Unlike the text form this keeps every type found, under "unset" for an empty one. The ordered
  // map supplies the sorted keys for "memory_type_counts".
  std::map<std::string, std::int64_t> types;
  for (const schema::Memory& m : b.Memories) ++types[m.Type.empty() ? "unset" : m.Type];

  // Keys at every level in byte order.
  std::string text;
  base::JsonWriter w(text);
  w.beginObject();
  w.key("confidence");
  w.beginObject();
  w.integerMember("low", c.low);
  w.key("mean");
  TRY(w.number(c.mean));
  w.integerMember("unset", c.unset);
  w.endObject();
  w.key("content");
  w.beginObject();
  const auto count = [&](std::string_view key, std::size_t n) {
    w.integerMember(key, static_cast<std::int64_t>(n));
  };
  // The order of these calls is the order of the keys, so a new count has to go in at its sorted
  // place. An underscore sorts before lowercase letters, which puts "agent_memories" ahead of
  // "agents".
  count("agent_memories", b.AgentMemories.size());
  count("agents", b.Agents.size());
  count("commands", b.Commands.size());
  count("hooks", b.Hooks.size());
  count("instructions", b.Instructions.size());
  count("mcp_servers", b.MCPServers.size());
  count("memories", b.Memories.size());
  w.key("memory_type_counts");
  w.beginObject();
  for (const auto& [type, n] : types) w.integerMember(type, n);
  w.endObject();
  count("plugins", b.Plugins.size());
  count("skills", b.Skills.size());
  w.endObject();
  w.stringMember("exported_at", exported);
  w.key("identity");
  w.beginObject();
  count("mission_chars", b.Identity.Mission.size());
  count("principles", b.Identity.Principles.size());
  w.stringMember("user_name", b.User.Name);
  count("user_voice_chars", b.User.Voice.size());
  count("voice_chars", b.Identity.Voice.size());
  w.endObject();
  w.stringMember("path", path);
  w.stringMember("schema_version", b.SchemaVersion);
  w.key("source");
  w.beginObject();
  w.stringMember("root", b.Source.Root);
  w.stringMember("tool", b.Source.Tool);
  w.endObject();
  w.key("warnings");
  // Null needs both an empty list and a file whose member was no list; "[]" in the file comes out
  // as "[]" again.
  if (b.Warnings.empty() && !warningsList) {
    w.null();
  } else {
    w.beginArray();
    for (const std::string& warning : b.Warnings) w.string(warning);
    w.endArray();
  }
  w.endObject();
  out << text << "\n";
  return {};
}

void printInfoText(std::ostream& out, const std::string& path, const schema::Bundle& b) {
  out << "\u2500\u2500 Ostrivel bundle : " << path << " \u2500\u2500\n"
      << "schema   : " << b.SchemaVersion << "\n"
      << "exported : " << exportedText(b.ExportedAt) << "\n"
      << "source   : " << b.Source.Tool << " (" << b.Source.Root << ")\n"
      << "\n"
      << "identity:\n"
      << "  name       : " << (b.User.Name.empty() ? "(unset)" : b.User.Name) << "\n"
      << "  mission    : " << b.Identity.Mission.size() << " chars\n"
      << "  voice      : " << b.Identity.Voice.size() << " chars\n"
      << "  principles : " << b.Identity.Principles.size() << "\n"
      << "  user voice : " << b.User.Voice.size() << " chars\n"
      << "\n"
      << "content:\n"
      << "  skills     : " << b.Skills.size() << "\n"
      << "  memories   : " << b.Memories.size() << " (breakdown: " << memTypeBreakdown(b.Memories)
      << ")\n"
      << "  agents     : " << b.Agents.size() << "\n"
      << "  agent mem  : " << b.AgentMemories.size() << "\n"
      << "  commands   : " << b.Commands.size() << "\n"
      << "  plugins    : " << b.Plugins.size() << "\n"
      << "  hooks      : " << b.Hooks.size() << "\n"
      << "  MCP servers: " << b.MCPServers.size() << "\n"
      << "  instr docs : " << b.Instructions.size() << "\n";

  // Left out for a bundle without memories, where a mean of 0.00 would describe nothing.
  if (!b.Memories.empty()) {
    const Confidence c = confidenceOf(b.Memories);
    out << "\n"
        << "confidence:\n"
        << "  mean          : " << twoDecimals(c.mean) << " across " << b.Memories.size()
        << " memories\n"
        << "  low (<0.6)    : " << c.low << "\n"
        << "  unset (=0.0)  : " << c.unset << "\n";
    // Unset memories alone do not bring up this hint.
    if (c.low > 0) {
      out << "  \u2192 run 'ostrivel review --in " << path << "' to inspect low-confidence items\n";
    }
  }
  if (!b.Warnings.empty()) {
    out << "\nwarnings:\n";
    for (const std::string& warning : b.Warnings) out << "  ! " << warning << "\n";
  }
}

}  // namespace

int cmdInfo(const std::vector<std::string>& args, Io& io) {
  FlagSet fs("info");
  // `in` and `json` refer to values held by `fs`, so they are defined before `parse` and carry the
  // user's choice only after it.
  const std::string& in = fs.stringFlag("in", "", "bundle file");
  const bool& json =
      fs.boolFlag("json", false, "emit machine-readable JSON summary instead of human text");
  if (auto p = fs.parse(args, io.err); p != FlagParse::kOk) return flagExitCode(p);

  std::string path = in;
  // The flag takes precedence; the positional path counts only when `--in` is absent or empty.
  if (path.empty() && !fs.args().empty()) path = fs.args().front();
  if (path.empty()) {
    io.err << kUsageLine << "\n";
    return 2;
  }
  auto bundle = readJSON(path);
  if (!bundle) {
    io.err << "read: " << bundle.error().message << "\n";
    return 1;
  }
  // The text form returns before the second parse: it prints no warnings section for an empty
  // list, whatever the file held.
  if (!json) {
    printInfoText(io.out, path, *bundle);
    return 0;
  }
  // Only an empty list needs the second look: one with warnings is a list.
  bool warningsList = !bundle->Warnings.empty();
  if (!warningsList) {
    WarningsKind kind;
    if (auto r = base::parseJsonFile(path, kind); !r) {
      io.err << "read: " << r.error().message << "\n";
      return 1;
    }
    warningsList = kind.isList();
  }
  if (auto e = emitInfoJSON(io.out, path, *bundle, warningsList); !e) {
    io.err << "encode: " << e.error().message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrivel::cli
