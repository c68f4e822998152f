// Homes carried back and forth between two tools settle after the first
// round trip: what does not carry over is lost in the first cycle, and from
// the second on each leg writes byte for byte what the same leg wrote one
// cycle before, and no leg reads more items of a kind than the same tool's
// home held one cycle before. Between Claude Code and Codex on the fixture
// homes of both, with the real binary; and between every ordered pair of the
// tools that have a reader and a writer, from a home of the first made from
// the example home, from a home of awkward texts and from a user's own
// skills named "agent-...", through the binary's own entry in this process
// (some two thousand runs: the start of the sanitized binary would cost more
// than their work). After A -> B -> A, every item and text of A's home that
// B holds is as the user wrote it (a table of what each tool holds), no
// item's headings became the identity, and nothing of the user's was taken
// for a frame of ours: on every pair, and through the real binary from the
// home of awkward texts.
//
// The same through the real binary from homes laid out of public material
// (tests/public-homes, installed by scripts/setup; skipped without it): the
// agents, skills, commands, instruction files, rules and MCP servers of
// Claude Code, Codex and Cursor users, laid out as homes of those two and
// written from the Claude Code one into every other tool (its rules beside
// what was written); homes of every other tool laid out by hand, through
// Claude Code and Codex; a Codex home of its AGENTS.md alone; and a
// CLAUDE.md opening with each writer's frame. Only what both tools of a pair
// hold is compared. From the second cycle on, everywhere, A -> B -> A -> B
// -> A writes every file the tool reads as A -> B -> A did.

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/slug.hpp"
#include "base/strings.hpp"
#include "cli/tools.hpp"
#include "layout/aider.hpp"
#include "layout/claude_ai.hpp"
#include "layout/codex.hpp"
#include "layout/cursor.hpp"
#include "layout/goose.hpp"
#include "layout/main_frame.hpp"
#include "layout/openclaw.hpp"
#include "layout/zed.hpp"
#include "support/codex_homes.hpp"
#include "support/files.hpp"
#include "support/in_process.hpp"
#include "support/migrate.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/tree.hpp"
#include "writer/file_writer.hpp"
#include "writer/text.hpp"

namespace ostrivel::testing {
namespace {

struct FixedPointHome {
  const char* name;
  const char* path;  // below the source tree
  const char* tool;
};

class RoundTripFixedPoint : public ::testing::TestWithParam<FixedPointHome> {};

void expectUserTextsBack(const std::string& a, const std::string& b, const std::string& start,
                         const std::string& back);

// A written home without what differs on every run by design: the
// manifest's time stamp and the snapshots kept under .kestrove.
Tree comparableTree(const std::string& root) {
  Tree tree = treeSnapshot(root);
  std::erase_if(tree, [](const auto& entry) {
    return entry.first == ".kestrove" || entry.first.starts_with(".kestrove/");
  });
  auto manifest = tree.find("kestrove-manifest.json");
  EXPECT_NE(manifest, tree.end()) << root;
  if (manifest != tree.end()) {
    EXPECT_EQ(RE2::GlobalReplace(&manifest->second, "\"imported_at\": \"[^\"]*\"",
                                 "\"imported_at\": \"T\""),
              1)
        << root;
  }
  return tree;
}

// What three cycles between two tools wrote and read: the trees of the six
// legs, each into a fresh root of its own, and the counts of what each leg
// read from its source.
struct Cycles {
  std::vector<Tree> legs;
  std::vector<std::string> roots;
  std::vector<std::map<std::string, int>> counts;
};

using Runner = RunResult (*)(const std::vector<std::string>&, const TempDir&);

RunResult withBinary(const std::vector<std::string>& args, const TempDir& tmp) {
  return runOstrivel(args, "", {{"HOME", tmp / "home"}}, tmp.path());
}

RunResult inProcess(const std::vector<std::string>& args, const TempDir& tmp) {
  return runInProcess(args, {{"HOME", tmp / "home"}});
}

// The running test and `what`, for the Codex CLI check's report.
std::string testOrigin(const std::string& what) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + ", " + what;
}

// A → B → A → B → A → B from `home`, a home of `a`; every Codex home written
// is kept for the Codex CLI check.
Cycles carry(Runner run, const TempDir& tmp, const std::string& a, const std::string& b,
             std::string home) {
  Cycles out;
  std::string from = a;
  for (int leg = 1; leg <= 6; ++leg) {
    const std::string to = from == a ? b : a;
    const std::string dst = tmp / ("leg" + std::to_string(leg) + "-" + to);
    SCOPED_TRACE("leg " + std::to_string(leg) + ": " + from + " -> " + to);
    const RunResult r = run({"migrate", "--from", from, "--to", to, "--src", home, "--dst", dst,
                             "--policy", "overwrite"},
                            tmp);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (r.exitCode != 0) return out;
    out.counts.push_back(readCounts(r.err, from));
    out.legs.push_back(comparableTree(dst));
    out.roots.push_back(dst);
    if (to == "codex")
      keepCodexHomeForCli(dst, out.legs.back(), testOrigin("leg " + std::to_string(leg)));
    home = dst;
    from = to;
  }
  return out;
}

// The third cycle writes what the second wrote, and no leg reads more items
// of any kind from its source than the same tool's home held a cycle before
// (for the second home of A, the home the cycles started from). The sixth
// leg's tree being the fourth's, what it wrote reads as what the fourth
// wrote, which the fifth leg read.
void expectSettled(const Cycles& c) {
  ASSERT_EQ(c.legs.size(), 6u);
  for (std::size_t leg : {4u, 5u}) {
    SCOPED_TRACE("leg " + std::to_string(leg + 1) + " against leg " + std::to_string(leg - 1));
    EXPECT_EQ(changedPaths(c.legs[leg - 2], c.legs[leg]), std::vector<std::string>{});
  }
  for (std::size_t i = 2; i < c.counts.size(); ++i) {
    SCOPED_TRACE("the source of leg " + std::to_string(i + 1) + " against that of leg " +
                 std::to_string(i - 1));
    for (const auto& [kind, n] : c.counts[i]) {
      const auto before = c.counts[i - 2].find(kind);
      EXPECT_LE(n, before == c.counts[i - 2].end() ? 0 : before->second) << kind;
    }
  }
}

// Whether `path` is the manifest or a note or report a writer leaves beside
// the harness for the user, which no reader reads back: they tell what the
// leg could not carry, which the first cycle loses and the second no longer
// finds. So is the patch of Zed's settings, which the user merges by hand:
// the servers in it come back only from Zed's own settings.
bool isReport(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name == "kestrove-manifest.json" || name == "settings.json.kestrove-patch" ||
         name.ends_with("-NOT-PORTED.md") || name.ends_with("-NOT-AUTO-TRANSLATED.md") ||
         name == "MCP-EQUIVALENCE.md" || name == "KESTROVE-PORT-HEALTH.md" ||
         name == "KESTROVE-VALIDATION-PROMPTS.md" || name == "SPECIALIST-AGENT-LIFECYCLE.md";
}

// The fourth leg writes every file the tool reads as the second wrote it:
// A -> B -> A -> B -> A is A -> B -> A, byte for byte, but for the reports.
void expectSettledFromTheSecondCycle(const Cycles& c) {
  ASSERT_EQ(c.legs.size(), 6u);
  SCOPED_TRACE("leg 4 against leg 2");
  std::vector<std::string> changed = changedPaths(c.legs[1], c.legs[3]);
  std::erase_if(changed, isReport);
  EXPECT_EQ(changed, std::vector<std::string>{});
}

TEST_P(RoundTripFixedPoint, ThirdCycleWritesWhatTheSecondWrote) {
  const FixedPointHome& home = GetParam();
  TempDir tmp;
  const std::string other = home.tool == std::string("codex") ? "claude-code" : "codex";
  const Cycles c =
      carry(withBinary, tmp, home.tool, other, std::string(OSTRIVEL_SOURCE_DIR) + "/" + home.path);
  expectSettled(c);
  ASSERT_EQ(c.legs.size(), 6u);
  if (std::string(home.path).find("tricky") != std::string::npos) {
    expectUserTextsBack(home.tool, other, std::string(OSTRIVEL_SOURCE_DIR) + "/" + home.path,
                        c.roots[1]);
  }

  // Both sides still carry the home's content, not only the program's files.
  const Tree& claude = home.tool == std::string("codex") ? c.legs[4] : c.legs[5];
  const Tree& codex = home.tool == std::string("codex") ? c.legs[5] : c.legs[4];
  ASSERT_TRUE(claude.contains("CLAUDE.md"));
  ASSERT_TRUE(codex.contains("AGENTS.md"));
  EXPECT_GT(filesOf(claude).size(), 6u);
  EXPECT_GT(filesOf(codex).size(), 6u);
}

// ---- Every ordered pair of tools ------------------------------------------------

// The tools with both a reader and a writer.
constexpr const char* kFixedPointTools[] = {"claude-code", "codex",    "cursor",  "cline",
                                            "roo",         "continue", "goose",   "openclaw",
                                            "zed",         "aider",    "chatgpt", "claude-ai"};

struct ToolPair {
  const char* home;  // a Claude Code home below the source tree
  const char* a;     // the tool whose home the cycle starts from
  const char* b;
};

std::string pairName(const ::testing::TestParamInfo<ToolPair>& p) {
  const std::string home = p.param.home;
  std::string out = home.find("tricky") != std::string::npos         ? "tricky_"
                    : home.find("agent-skills") != std::string::npos ? "agent_skills_"
                                                                     : "example_";
  out += std::string(p.param.a) + "_to_" + p.param.b;
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

std::vector<ToolPair> everyPair() {
  std::vector<ToolPair> out;
  // The third home is a user's Claude Code skills, both named "agent-...".
  for (const char* home : {"examples/claude-home", "tests/fixtures/tricky-claude-home",
                           "tests/fixtures/agent-skills-home"}) {
    for (const char* a : kFixedPointTools) {
      for (const char* b : kFixedPointTools) {
        if (std::string(a) != b) out.push_back({home, a, b});
      }
    }
  }
  return out;
}

class EveryPairSettles : public ::testing::TestWithParam<ToolPair> {};

// ---- What the user wrote, after A -> B -> A ----------------------------------

// The texts of an item a tool's home holds: what its writer writes of the
// item and its reader takes back as it was written.
enum Held : unsigned {
  kName = 1u << 0,               // the name as it stands
  kNameSlug = 1u << 1,           // only the name's slug (the item's file name)
  kDescription = 1u << 2,        // the description, on one line
  kBody = 1u << 3,               // the body, an agent's system prompt
  kDescriptionInBody = 1u << 4,  // the description as the body's first line
  kType = 1u << 5,               // a memory's type
  kModel = 1u << 6,              // an agent's model and tools
  kFrontmatter = 1u << 7,        // a skill's front matter, every field
};

// What each tool holds of each kind of item, and whether it holds the text
// of every global instruction as the user wrote it, as its writer writes them
// and its reader reads them back. A kind a tool keeps only as reference text
// (skills and agents flattened into one rule, items listed in a note) is not
// held: its items come back as an instruction's text or not at all; nor is
// a kind it does not carry (0). Descriptions are held on one line wherever
// they are held: every writer writes one on one line, a line feed made a
// space.
struct ToolHolds {
  const char* tool;
  bool instructions;
  unsigned memories;
  unsigned skills;
  unsigned agents;
  unsigned commands;
  unsigned servers = 0;
};

// What a tool holds of an MCP server, by name: its command, arguments,
// environment and URL; its type ("http", "sse"), in the tool's own words;
// its HTTP headers, "${VAR}" references as written.
enum ServerHeld : unsigned {
  kTransport = 1u << 0,
  kServerType = 1u << 1,
  kHeaders = 1u << 2,
};

constexpr unsigned kTexts = kName | kDescription | kBody;

constexpr ToolHolds kToolHolds[] = {
    {"claude-code", true, kTexts | kType, kTexts | kFrontmatter, kTexts | kModel, kName | kBody,
     kTransport | kServerType | kHeaders},
    // A URL server is streamable HTTP to Codex, whatever its type.
    {"codex", true, kTexts | kType, kTexts | kFrontmatter, kTexts | kModel, kName | kBody,
     kTransport | kHeaders},
    // One rule file per item, named by slug; commands are not carried.
    {"cursor", true, kNameSlug | kDescription | kBody | kType, kNameSlug | kDescription | kBody,
     kNameSlug | kDescription | kBody, 0, kTransport | kServerType},
    // Memory rules named by type and slug, the description a line of the
    // text; skills and agents flattened into one reference rule.
    {"cline", true, kNameSlug | kDescriptionInBody | kBody | kType, 0, 0, 0,
     kTransport | kServerType},
    {"roo", true, kNameSlug | kDescriptionInBody | kBody | kType, 0, 0, 0,
     kTransport | kServerType},
    {"continue", true, kNameSlug | kDescriptionInBody | kBody | kType, kTexts, kTexts, 0,
     kTransport | kServerType},
    // Memories inline in GOOSE.md, without their types; a URL server is a
    // remote extension of a type Goose must be told.
    {"goose", true, kTexts, kTexts, kTexts, 0, kTransport},
    {"openclaw", true, kTexts | kType, kTexts, kTexts | kModel, 0, kTransport | kServerType},
    {"zed", true, kTexts, kTexts, kTexts, 0},
    // Skills and agents only listed in the notes.
    {"aider", true, kTexts, 0, 0, 0},
    // Paste-ready texts cut to ChatGPT's field limits.
    {"chatgpt", false, kTexts, 0, 0, 0},
    {"claude-ai", true, kTexts, kTexts, kTexts, 0},
};

const ToolHolds& holdsOf(std::string_view tool) {
  for (const ToolHolds& h : kToolHolds) {
    if (tool == h.tool) return h;
  }
  ADD_FAILURE() << "no row for " << tool;
  return kToolHolds[0];
}

// What a home of `a` carried through `b` and back can hold: what both
// hold. A name held by one as it stands and by the other as its slug is
// held as its slug.
unsigned heldThrough(unsigned a, unsigned b) {
  unsigned out = a & b;
  if (((a | b) & kNameSlug) && (a & (kName | kNameSlug)) && (b & (kName | kNameSlug))) {
    out = (out & ~kName) | kNameSlug;
  }
  // A description held on its own line by one and as the body's first line
  // by the other comes back as that line.
  if (((a | b) & kDescriptionInBody) && (a & (kDescription | kDescriptionInBody)) &&
      (b & (kDescription | kDescriptionInBody))) {
    out = (out & ~kDescription) | kDescriptionInBody;
  }
  return out;
}

ToolHolds heldThrough(const ToolHolds& a, const ToolHolds& b) {
  return ToolHolds{b.tool,
                   a.instructions && b.instructions,
                   heldThrough(a.memories, b.memories),
                   heldThrough(a.skills, b.skills),
                   heldThrough(a.agents, b.agents),
                   heldThrough(a.commands, b.commands),
                   a.servers & b.servers};
}

// One item as far as `held` goes: each held text on a line of its own,
// labelled, so a difference names the field.
struct ItemTexts {
  std::string name, description, body, type, model, frontmatter;
};

std::string project(const ItemTexts& t, unsigned held) {
  std::string out;
  const auto add = [&out](const char* label, std::string_view text) {
    out += label;
    out += ": ";
    out += text;
    out += '\n';
  };
  if (held & kName) add("name", t.name);
  if ((held & kNameSlug) && !(held & kName)) add("slug", base::safeSlug(t.name));
  if (held & kDescription) add("description", writer::singleLine(t.description));
  if (held & kDescriptionInBody) {
    std::string body(base::trimSpace(t.body));
    if (!t.description.empty()) body = "_" + writer::singleLine(t.description) + "_\n\n" + body;
    add("body", base::trimSpace(body));
  } else if (held & kBody) {
    add("body", base::trimSpace(t.body));
  }
  if (held & kType) add("type", t.type);
  if (held & kModel) add("model", t.model);
  if (held & kFrontmatter) add("frontmatter", t.frontmatter);
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

template <class Item>
std::string bodyOf(const Item& item) {
  std::string storage;
  auto text = writer::bodyText(item, storage);
  EXPECT_TRUE(text.has_value()) << item.ID;
  return text ? std::string(*text) : std::string();
}

// The items of one kind, each as far as `held` goes, sorted, in two parts:
// those whose name shares its slug with another item of the kind in the
// list `names` gives (`colliding`, by slug), and the others.
struct Projected {
  std::vector<std::string> apart;
  std::map<std::string, std::vector<std::string>> colliding;
};

template <class List, class Texts>
Projected projected(const List& list, unsigned held, Texts texts,
                    const std::map<std::string, int>& slugs) {
  Projected out;
  const auto collides = [&](const std::string& slug) {
    const auto it = slugs.find(slug);
    return it != slugs.end() && it->second > 1;
  };
  for (const auto& item : list) {
    ItemTexts t = texts(item);
    std::string slug = base::safeSlug(t.name);
    // A tool that names an item by its file gives back the second of two
    // names that collide as its file's name, the slug and a hash.
    constexpr std::size_t kHashSuffix = 17;
    if (!collides(slug) && slug.size() > kHashSuffix && slug[slug.size() - kHashSuffix] == '-' &&
        collides(slug.substr(0, slug.size() - kHashSuffix))) {
      slug.resize(slug.size() - kHashSuffix);
      t.name = slug;
    }
    if (collides(slug)) {
      out.colliding[slug].push_back(project(t, held));
    } else {
      out.apart.push_back(project(t, held));
    }
  }
  std::ranges::sort(out.apart);
  return out;
}

template <class List>
std::map<std::string, int> slugCounts(const List& list) {
  std::map<std::string, int> out;
  for (const auto& item : list) ++out[base::safeSlug(item.Name)];
  return out;
}

// The items of one kind of `before` are those of `after` as far as `held`
// goes. Items whose names share a slug are written apart by a tool that
// files items by slug, the second under its name's slug and a hash, which a
// tool that names items by their files gives back as the name: of those,
// each that comes back must be one of its slug's (none need come back).
template <class List, class Texts>
void expectItemsBack(const char* kind, const List& before, const List& after, unsigned held,
                     Texts texts) {
  if (held == 0) return;
  SCOPED_TRACE(kind);
  const std::map<std::string, int> slugs = slugCounts(before);
  const Projected b = projected(before, held, texts, slugs);
  const Projected a = projected(after, held, texts, slugs);
  EXPECT_EQ(b.apart, a.apart);
  for (const auto& [slug, back] : a.colliding) {
    const std::vector<std::string>& group = b.colliding.at(slug);
    for (const std::string& item : back) {
      EXPECT_NE(std::ranges::find(group, item), group.end()) << item;
    }
  }
}

// The servers of `b` as far as `held` goes, one line each, sorted.
std::vector<std::string> serverTexts(const schema::Bundle& b, unsigned held) {
  std::vector<std::string> out;
  const nlohmann::json none = nlohmann::json::object();
  const auto& raw = b.Settings.Raw;
  for (const schema::MCPServer& s : b.MCPServers) {
    nlohmann::json t = {{"name", s.Name}};
    if (held & kTransport) {
      t["command"] = s.Command;
      t["args"] = s.Args;
      t["env"] = s.Env;
      t["url"] = s.URL;
    }
    if (held & kServerType) t["type"] = s.Type;
    if (held & kHeaders) {
      const nlohmann::json* headers = &none;
      if (raw.is_object() && raw.contains("mcpServers") && raw["mcpServers"].contains(s.Name) &&
          raw["mcpServers"][s.Name].is_object() && raw["mcpServers"][s.Name].contains("headers")) {
        headers = &raw["mcpServers"][s.Name]["headers"];
      }
      t["headers"] = *headers;
    }
    out.push_back(t.dump());
  }
  std::ranges::sort(out);
  return out;
}

// Every item and text of `start`, a home of `a`, that `b` holds is in
// `back`, the home of `a` written from the one of `b` written from `start`,
// as it was, and no item of those kinds comes back that `start` did not
// have. The texts of instructions are compared whole: each instruction's
// body is the body of an instruction of `back` (which may hold more, the
// texts of items `b` keeps as reference).
void expectUserTextsBack(const std::string& a, const std::string& b, const std::string& start,
                         const std::string& back) {
  SCOPED_TRACE(a + " -> " + b + " -> " + a);
  auto before = cli::readTargetWithOptions(a, start, false);
  auto after = cli::readTargetWithOptions(a, back, false);
  ASSERT_TRUE(before.has_value() && after.has_value());
  const ToolHolds held = heldThrough(holdsOf(a), holdsOf(b));

  if (held.instructions) {
    std::vector<std::string> bodies;
    for (const auto& in : after->Instructions) bodies.emplace_back(base::trimSpace(in.Body));
    for (const auto& in : before->Instructions) {
      if (in.Scope != schema::kGlobalScope) continue;
      const std::string body(base::trimSpace(in.Body));
      EXPECT_NE(std::ranges::find(bodies, body), bodies.end())
          << "instruction " << in.ID << " not back as written:\n"
          << body << "\n---- the instructions back:\n"
          << joined(bodies);
    }
  }
  // No one item's or instruction's headings become the identity: each part
  // of it that comes back is the one the home had.
  const schema::Identity& was = before->Identity;
  const schema::Identity& is = after->Identity;
  for (const auto& [field, then, now] :
       {std::tuple{"name", was.Name, is.Name}, std::tuple{"role", was.Role, is.Role},
        std::tuple{"voice", was.Voice, is.Voice}, std::tuple{"mission", was.Mission, is.Mission},
        std::tuple{"principles", joined(was.Principles), joined(is.Principles)}}) {
    if (!now.empty()) {
      EXPECT_EQ(now, then) << "identity " << field;
    }
  }
  const auto memory = [](const schema::Memory& m) {
    return ItemTexts{m.Name, m.Description, bodyOf(m), m.Type, {}, {}};
  };
  const auto skill = [](const schema::Skill& s) {
    std::string fm;
    // The name and description stand in the front matter too; they are
    // compared as such.
    for (const auto& [k, v] : s.Frontmatter) {
      if (k != "name" && k != "description") {
        fm += k + "=" + (v.isCollection() ? v.Yaml.dump() : v.Text) + ";";
      }
    }
    return ItemTexts{s.Name, s.Description, bodyOf(s), {}, {}, fm};
  };
  const auto agent = [](const schema::Agent& x) {
    return ItemTexts{x.Name, x.Description, bodyOf(x), {}, x.Model + " [" + joined(x.Tools) + "]",
                     {}};
  };
  const auto command = [](const schema::Command& c) {
    return ItemTexts{c.Name, {}, bodyOf(c), {}, {}, {}};
  };
  expectItemsBack("memories", before->Memories, after->Memories, held.memories, memory);
  expectItemsBack("skills", before->Skills, after->Skills, held.skills, skill);
  expectItemsBack("agents", before->Agents, after->Agents, held.agents, agent);
  expectItemsBack("commands", before->Commands, after->Commands, held.commands, command);
  if (held.servers != 0) {
    SCOPED_TRACE("mcp servers");
    EXPECT_EQ(serverTexts(*before, held.servers), serverTexts(*after, held.servers));
  }
}

// From a home of A made from the Claude Code home (the home itself for A
// Claude Code).
TEST_P(EveryPairSettles, FromTheSecondCycleOn) {
  const ToolPair& pair = GetParam();
  TempDir tmp;
  std::string home = std::string(OSTRIVEL_SOURCE_DIR) + "/" + pair.home;
  if (std::string(pair.a) != "claude-code") {
    const RunResult r = inProcess(
        {"migrate", "--from", "claude-code", "--to", pair.a, "--src", home, "--dst", tmp / "start"},
        tmp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    home = tmp / "start";
    if (std::string(pair.a) == "codex")
      keepCodexHomeForCli(home, treeSnapshot(home), testOrigin("start"));
  }
  const Cycles c = carry(inProcess, tmp, pair.a, pair.b, home);
  expectSettled(c);
  expectSettledFromTheSecondCycle(c);
  ASSERT_GE(c.roots.size(), 2u);
  expectUserTextsBack(pair.a, pair.b, home, c.roots[1]);
}

// The same through the real binary, from the Claude Code home of awkward
// texts into each tool whose writer guards the user's text in a file of its
// own frame, and back.
class UserTextsBack : public ::testing::TestWithParam<const char*> {};

TEST_P(UserTextsBack, ThroughTheBinary) {
  TempDir tmp;
  const std::string home = std::string(OSTRIVEL_SOURCE_DIR) + "/tests/fixtures/tricky-claude-home";
  const std::string b = GetParam();
  for (const auto& [from, to, src, dst] :
       {std::tuple{std::string("claude-code"), b, home, tmp / "there"},
        std::tuple{b, std::string("claude-code"), tmp / "there", tmp / "back"}}) {
    const RunResult r = withBinary({"migrate", "--from", from, "--to", to, "--src", src, "--dst",
                                    dst, "--policy", "overwrite"},
                                   tmp);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  expectUserTextsBack("claude-code", b, home, tmp / "back");

  // The fenced code of the memories stands in the tool's main file as the
  // user wrote it: nothing in a fence is a heading, so nothing needs a guard.
  const std::map<std::string, std::string> kMainFile = {{"goose", "GOOSE.md"},
                                                        {"zed", "KESTROVE-CONTEXT.md"},
                                                        {"aider", "CONVENTIONS.md"},
                                                        {"claude-ai", "CLAUDE-AI-PROJECT.md"}};
  const auto main = kMainFile.find(b);
  if (main == kMainFile.end()) return;
  const std::string text = readFile(tmp / ("there/" + main->second));
  for (const char* fenced :
       {"~~~\n# tilde fenced\n## tilde fenced\n_tilde underscored_\n~~~\n",
        "````markdown\n```\n## inside a longer fence\n```\n# still inside\n````\n",
        "  ```\n  ### indented fence\n  ```\n", "```\n# fenced\n```\n"}) {
    EXPECT_NE(text.find(fenced), std::string::npos) << fenced << "\nnot in:\n" << text;
  }
}

// ---- Homes laid out from public material ----------------------------------------

// The public material (tests/public-homes, pinned by its lock file and
// installed by scripts/setup): a package of agents, skills, commands, rules,
// instruction files and MCP server lists that people use in Claude Code,
// Codex and Cursor. Empty when it is not installed.
std::string publicPackage() {
  const std::filesystem::path root =
      std::filesystem::path(OSTRIVEL_SOURCE_DIR) / "tests/public-homes/node_modules/ecc-universal";
  std::error_code ec;
  return std::filesystem::is_regular_file(root / "package.json", ec) ? root.string() : "";
}

constexpr const char* kNoPublicMaterial =
    "the public material is not installed (scripts/setup runs npm ci in tests/public-homes)";

// Copies `from` below the package (a file or a directory) to `to`.
void copyPublic(const std::string& pkg, const std::string& from, const std::string& to) {
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy(
      std::filesystem::path(pkg) / from, to,
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// A user's Claude Code home: agents (three with "## Mission" or
// "## Principles" sections), skills (six named "agent-..." or
// "agentic-...", two with files beside SKILL.md), commands, a CLAUDE.md with
// "## Core Principles", and the package's list of MCP servers in
// settings.json, local and URL servers, one with a literal header; two URL
// servers gain headers in the other spellings ("Bearer ${VAR}" and a whole
// "${VAR}"), as their own descriptions tell the user to add them.
// `claudeMd` replaces the CLAUDE.md text when not empty.
void layClaudeCodeHome(const std::string& pkg, const std::string& root,
                       const std::string& claudeMd = "") {
  for (const char* agent : {"code-simplifier", "harness-optimizer", "loop-operator", "planner",
                            "code-reviewer", "security-reviewer"}) {
    copyPublic(pkg, std::string("agents/") + agent + ".md", root + "/agents/" + agent + ".md");
  }
  for (const char* skill :
       {"agent-architecture-audit", "agent-harness-construction", "agent-introspection-debugging",
        "agent-sort", "agentic-engineering", "agentic-os", "tdd-workflow", "api-design",
        "brand-voice", "visa-doc-translate"}) {
    copyPublic(pkg, std::string("skills/") + skill, root + "/skills/" + skill);
  }
  for (const char* command : {"plan", "code-review", "build-fix", "checkpoint"}) {
    copyPublic(pkg, std::string("commands/") + command + ".md",
               root + "/commands/" + command + ".md");
  }
  if (claudeMd.empty()) {
    copyPublic(pkg, "AGENTS.md", root + "/CLAUDE.md");
  } else {
    writeFile(root + "/CLAUDE.md", claudeMd);
  }
  nlohmann::json servers = nlohmann::json::parse(readFile(pkg + "/mcp-configs/mcp-servers.json"));
  nlohmann::json& list = servers["mcpServers"];
  list["parallel-search"]["headers"] = {{"Authorization", "Bearer ${PARALLEL_API_KEY}"}};
  list["cloudflare-docs"]["headers"] = {{"CF-Access-Token", "${CF_ACCESS_TOKEN}"}};
  writeFile(root + "/settings.json", servers.dump(2) + "\n");
}

// A user's Codex home: the package's AGENTS.md and config.toml (stdio
// servers, agent roles with their files), its Codex skills (two named
// "agent-...", each with the agents/openai.yaml Codex reads beside it) and
// commands as prompts; URL servers with a header in each of Codex's
// spellings are added to config.toml.
void layCodexHome(const std::string& pkg, const std::string& root) {
  copyPublic(pkg, ".codex/AGENTS.md", root + "/AGENTS.md");
  copyPublic(pkg, ".codex/agents", root + "/agents");
  for (const char* skill : {"agent-sort", "agent-introspection-debugging", "verification-loop",
                            "api-design", "tdd-workflow", "security-review"}) {
    copyPublic(pkg, std::string(".agents/skills/") + skill, root + "/skills/" + skill);
  }
  for (const char* command : {"plan", "code-review"}) {
    copyPublic(pkg, std::string("commands/") + command + ".md",
               root + "/prompts/" + command + ".md");
  }
  writeFile(root + "/config.toml", readFile(pkg + "/.codex/config.toml") + R"(
[mcp_servers.browser-use]
url = "https://api.browser-use.com/mcp"
http_headers = { "x-browser-use-api-key" = "YOUR_BROWSER_USE_KEY_HERE" }

[mcp_servers.parallel-search]
url = "https://search.parallel.ai/mcp"
bearer_token_env_var = "PARALLEL_API_KEY"

[mcp_servers.cloudflare-docs]
url = "https://docs.mcp.cloudflare.com/mcp"
env_http_headers = { "CF-Access-Token" = "CF_ACCESS_TOKEN" }

[mcp_servers.vercel]
url = "https://mcp.vercel.com"
)");
}

// The rules of the package a user keeps in a rules directory of their own,
// by tool: the directory below the root and the files (below the package).
struct PublicRules {
  const char* tool;
  const char* dir;
  std::vector<const char*> files;
};

const std::vector<PublicRules>& publicRules() {
  static const std::vector<PublicRules> rules = {
      {"cursor",
       ".cursor/rules",
       {".cursor/rules/common-agents.md", ".cursor/rules/common-coding-style.md",
        ".cursor/rules/typescript-patterns.md"}},
      {"cline", ".clinerules", {"rules/common/coding-style.md", "rules/common/testing.md"}},
      {"roo", ".roo/rules", {"rules/common/coding-style.md", "rules/common/git-workflow.md"}},
      {"continue", "rules", {"rules/common/coding-style.md", "rules/common/security.md"}},
  };
  return rules;
}

// A home of `tool` in `root` from the public material: laid out by hand for
// Claude Code and Codex; for any other tool written from the Claude Code
// home, with the user's own rule files beside what was written where the
// tool keeps a rules directory.
void layPublicHome(const std::string& pkg, const std::string& tool, const TempDir& tmp,
                   const std::string& root) {
  if (tool == "claude-code") return layClaudeCodeHome(pkg, root);
  if (tool == "codex") return layCodexHome(pkg, root);
  const std::string claude = tmp / "public-claude-code";
  layClaudeCodeHome(pkg, claude);
  const RunResult r = withBinary(
      {"migrate", "--from", "claude-code", "--to", tool, "--src", claude, "--dst", root}, tmp);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const PublicRules& rules : publicRules()) {
    if (tool != rules.tool) continue;
    for (const char* file : rules.files) {
      copyPublic(pkg, file,
                 root + "/" + rules.dir + "/" + std::filesystem::path(file).filename().string());
    }
  }
}

// Some of the package's MCP servers, local and URL ones, two URL servers
// with headers as in the Claude Code home, as a JSON object of servers.
nlohmann::json publicServers(const std::string& pkg) {
  const nlohmann::json all =
      nlohmann::json::parse(readFile(pkg + "/mcp-configs/mcp-servers.json"))["mcpServers"];
  nlohmann::json out = nlohmann::json::object();
  for (const char* name : {"github", "jira", "memory", "exa-web-search", "vercel", "browser-use",
                           "parallel-search", "cloudflare-docs"}) {
    out[name] = all.at(name);
  }
  out["parallel-search"]["headers"] = {{"Authorization", "Bearer ${PARALLEL_API_KEY}"}};
  out["cloudflare-docs"]["headers"] = {{"CF-Access-Token", "${CF_ACCESS_TOKEN}"}};
  return out;
}

// A home of `tool` in `root` laid out by hand from the public material, the
// files where the tool keeps them: rules in its rules directory, the
// package's AGENTS.md as its main file, skills and agents where OpenClaw
// keeps them, commands as Continue prompts, MCP servers in its own file.
void layHandMadeHome(const std::string& pkg, const std::string& tool, const std::string& root) {
  const auto servers = [&](const std::string& file) {
    writeFile(root + "/" + file, nlohmann::json{{"mcpServers", publicServers(pkg)}}.dump(2) + "\n");
  };
  const auto rules = [&](const std::string& dir) {
    for (const char* rule : {"coding-style.md", "testing.md", "git-workflow.md", "security.md"}) {
      copyPublic(pkg, std::string("rules/common/") + rule, root + "/" + dir + "/" + rule);
    }
  };
  if (tool == "cursor") {
    for (const char* rule : {"common-agents.md", "common-coding-style.md", "typescript-patterns.md",
                             "python-testing.md"}) {
      copyPublic(pkg, std::string(".cursor/rules/") + rule, root + "/.cursor/rules/" + rule);
    }
    servers(".cursor/mcp.json");
  } else if (tool == "cline" || tool == "roo") {
    rules(tool == "cline" ? ".clinerules" : ".roo/rules");
    servers(tool + "-mcp.json");
  } else if (tool == "continue") {
    rules("rules");
    for (const char* command : {"plan", "code-review"}) {
      copyPublic(pkg, std::string("commands/") + command + ".md",
                 root + "/prompts/" + command + ".md");
    }
  } else if (tool == "goose") {
    copyPublic(pkg, "AGENTS.md", root + "/GOOSE.md");
  } else if (tool == "openclaw") {
    copyPublic(pkg, "AGENTS.md", root + "/OPENCLAW.md");
    for (const char* skill :
         {"agent-sort", "agent-introspection-debugging", "tdd-workflow", "brand-voice"}) {
      copyPublic(pkg, std::string("skills/") + skill, root + "/skills/" + skill);
    }
    for (const char* agent : {"loop-operator", "planner", "code-simplifier"}) {
      copyPublic(pkg, std::string("agents/") + agent + ".md", root + "/agents/" + agent + ".md");
    }
    servers("mcp.json");
  } else if (tool == "aider") {
    copyPublic(pkg, "rules/common/coding-style.md", root + "/CONVENTIONS.md");
  } else if (tool == "claude-ai") {
    copyPublic(pkg, "AGENTS.md", root + "/claude-ai-project.md");
  } else if (tool == "chatgpt") {
    // The two answers a person typed into ChatGPT's settings: plain text,
    // the package's description of itself and its list of principles.
    const std::string agentsMd = readFile(pkg + "/AGENTS.md");
    const auto between = [&](std::string_view from, std::string_view to) {
      const std::size_t begin = agentsMd.find(from);
      const std::size_t end = agentsMd.find(to, begin);
      EXPECT_NE(end, std::string::npos) << from;
      return end == std::string::npos
                 ? std::string()
                 : agentsMd.substr(begin + from.size(), end - begin - from.size());
    };
    writeFile(root + "/chatgpt-custom-instructions.txt",
              "What would you like ChatGPT to know?\n" + between("\n\n", "\n\n**Version") +
                  "\n\nHow would you like ChatGPT to respond?\n" +
                  between("## Core Principles\n\n", "\n\n## ") + "\n");
  } else if (tool == "zed") {
    writeFile(root + "/settings.json",
              nlohmann::json{{"context_servers", publicServers(pkg)}}.dump(2) + "\n");
  } else {
    FAIL() << "no hand-made home for " << tool;
  }
}

// The home of `a` at `home`, carried through `b` and back by the real
// binary: it settles, from the second cycle on too, and the user's own
// texts come back.
void expectSettlesAndComesBack(const TempDir& tmp, const char* a, const char* b,
                               const std::string& home) {
  const Cycles c = carry(withBinary, tmp, a, b, home);
  expectSettled(c);
  expectSettledFromTheSecondCycle(c);
  ASSERT_GE(c.roots.size(), 2u);
  expectUserTextsBack(a, b, home, c.roots[1]);
}

class PublicHandMadeHomes : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
};

// From a home of each other tool laid out by hand, through Claude Code and
// Codex and back.
TEST_P(PublicHandMadeHomes, SettleAndComeBackAsWritten) {
  const std::string pkg = publicPackage();
  if (pkg.empty()) GTEST_SKIP() << kNoPublicMaterial;
  const auto [a, b] = GetParam();
  TempDir tmp;
  const std::string home = tmp / "start";
  ASSERT_NO_FATAL_FAILURE(layHandMadeHome(pkg, a, home));
  expectSettlesAndComesBack(tmp, a, b, home);
}

class PublicHomes : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

// Every ordered pair, through the real binary, from a home of A laid out
// from the public material.
TEST_P(PublicHomes, SettleAndComeBackAsWritten) {
  const std::string pkg = publicPackage();
  if (pkg.empty()) GTEST_SKIP() << kNoPublicMaterial;
  const auto [a, b] = GetParam();
  TempDir tmp;
  const std::string home = tmp / "start";
  ASSERT_NO_FATAL_FAILURE(layPublicHome(pkg, a, tmp, home));
  if (std::string(a) == "codex") keepCodexHomeForCli(home, treeSnapshot(home), testOrigin("start"));
  expectSettlesAndComesBack(tmp, a, b, home);
}

std::vector<std::tuple<const char*, const char*>> everyToolPair() {
  std::vector<std::tuple<const char*, const char*>> out;
  for (const char* a : kFixedPointTools) {
    for (const char* b : kFixedPointTools) {
      if (std::string(a) != b) out.emplace_back(a, b);
    }
  }
  return out;
}

// The main-file frame of each writer that has one, by tool.
struct ToolFrame {
  const char* tool;
  const layout::MainFileFrame* frame;
};

constexpr ToolFrame kToolFrames[] = {
    {"codex", &layout::kCodexAgentsMdFrame}, {"cursor", &layout::kCursorCoreFrame},
    {"cline", &layout::kCoreRuleFrame},      {"roo", &layout::kCoreRuleFrame},
    {"continue", &layout::kCoreRuleFrame},   {"goose", &layout::kGooseFrame},
    {"openclaw", &layout::kOpenClawFrame},   {"zed", &layout::kZedFrame},
    {"aider", &layout::kAiderFrame},         {"claude-ai", &layout::kClaudeAIFrame},
};

// A CLAUDE.md that opens as the main file of `frame` does, its opening lines
// and its first section of items, and goes on with the user's own text.
std::string openedAsFrame(const layout::MainFileFrame& frame, const std::string& text) {
  std::string out;
  for (std::string_view line : frame.opening) {
    out += line;
    out += "\n\n";
  }
  if (!frame.itemSections.empty()) {
    out += frame.lead;
    out += frame.itemSections.front().heading;
    out += "\n\n";
  }
  return out + text;
}

class PublicFrameHeadings : public ::testing::TestWithParam<ToolFrame> {};

// A CLAUDE.md of the public material that opens with a tool's frame: its
// text is the user's, through that tool and back, and settles.
TEST_P(PublicFrameHeadings, UserTextUnderThemComesBack) {
  const std::string pkg = publicPackage();
  if (pkg.empty()) GTEST_SKIP() << kNoPublicMaterial;
  const ToolFrame& t = GetParam();
  TempDir tmp;
  const std::string home = tmp / "start";
  layClaudeCodeHome(pkg, home,
                    openedAsFrame(*t.frame, readFile(pkg + "/rules/common/patterns.md")));
  const Cycles c = carry(withBinary, tmp, "claude-code", t.tool, home);
  expectSettled(c);
  expectSettledFromTheSecondCycle(c);
  ASSERT_GE(c.roots.size(), 2u);
  expectUserTextsBack("claude-code", t.tool, home, c.roots[1]);
}

class PublicAgentsMdAlone : public ::testing::TestWithParam<const char*> {};

// A Codex home of nothing but the package's AGENTS.md, its text the only
// section of the file each writer makes, through each tool and back.
TEST_P(PublicAgentsMdAlone, SettlesAndComesBack) {
  const std::string pkg = publicPackage();
  if (pkg.empty()) GTEST_SKIP() << kNoPublicMaterial;
  TempDir tmp;
  const std::string home = tmp / "start";
  copyPublic(pkg, "AGENTS.md", home + "/AGENTS.md");
  const Cycles c = carry(withBinary, tmp, "codex", GetParam(), home);
  expectSettled(c);
  expectSettledFromTheSecondCycle(c);
  ASSERT_GE(c.roots.size(), 2u);
  expectUserTextsBack("codex", GetParam(), home, c.roots[1]);
}

INSTANTIATE_TEST_SUITE_P(Tools, PublicHomes, ::testing::ValuesIn(everyToolPair()),
                         [](const ::testing::TestParamInfo<PublicHomes::ParamType>& p) {
                           std::string out =
                               std::string(std::get<0>(p.param)) + "_to_" + std::get<1>(p.param);
                           std::ranges::replace(out, '-', '_');
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Tools, PublicAgentsMdAlone,
                         ::testing::Values("claude-code", "cursor", "cline", "roo", "continue",
                                           "goose", "openclaw", "zed", "aider", "chatgpt",
                                           "claude-ai"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string out = p.param;
                           std::ranges::replace(out, '-', '_');
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Tools, PublicHandMadeHomes,
                         ::testing::Combine(::testing::Values("cursor", "cline", "roo", "continue",
                                                              "goose", "openclaw", "aider",
                                                              "claude-ai", "chatgpt", "zed"),
                                            ::testing::Values("claude-code", "codex")),
                         [](const ::testing::TestParamInfo<PublicHandMadeHomes::ParamType>& p) {
                           std::string out =
                               std::string(std::get<0>(p.param)) + "_to_" + std::get<1>(p.param);
                           std::ranges::replace(out, '-', '_');
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Tools, PublicFrameHeadings, ::testing::ValuesIn(kToolFrames),
                         [](const ::testing::TestParamInfo<ToolFrame>& p) {
                           std::string out = p.param.tool;
                           std::ranges::replace(out, '-', '_');
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Tools, UserTextsBack,
                         ::testing::Values("codex", "continue", "goose", "zed", "aider",
                                           "claude-ai"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string out = p.param;
                           std::ranges::replace(out, '-', '_');
                           return out;
                         });

INSTANTIATE_TEST_SUITE_P(Tools, EveryPairSettles, ::testing::ValuesIn(everyPair()), pairName);

INSTANTIATE_TEST_SUITE_P(
    FixtureHomes, RoundTripFixedPoint,
    ::testing::Values(
        FixedPointHome{"claude_home_full", "tests/fixtures/claude-home-full", "claude-code"},
        FixedPointHome{"codex_home", "tests/fixtures/codex-home", "codex"},
        FixedPointHome{"tricky_home", "tests/fixtures/tricky-claude-home", "claude-code"},
        FixedPointHome{"example_home", "examples/claude-home", "claude-code"}),
    [](const ::testing::TestParamInfo<FixedPointHome>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace ostrivel::testing
