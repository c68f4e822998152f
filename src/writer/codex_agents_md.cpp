#include "writer/codex_agents_md.hpp"

#include <vector>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "reader/identity.hpp"
#include "writer/codex_layout.hpp"

namespace ostrivel::writer {

namespace {

constexpr std::string_view kGlobalScope = "global";
constexpr std::string_view kClaudeCodeSource = "claude-code";
constexpr std::string_view kClaudeMdSource = "CLAUDE.md";

// A Codex directory in the home-relative form, with a final "/".
std::string codexHomeDir(std::string_view rel) {
  std::string out(kCodexHomePrefix);
  out += rel;
  out += '/';
  return out;
}

const std::string kCodexAgentMemoryHome = codexHomeDir(kCodexAgentMemoryDir);
const std::string kCodexSkillsHome = codexHomeDir(kCodexSkillsDir);
const std::string kCodexHooksHome = codexHomeDir(kCodexHookPluginHooksDir);

// Every occurrence of `from` in `text` replaced by `to`, left to right.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t pos = text.find(from);
  if (pos == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t last = 0;
  while (pos != std::string::npos) {
    out.append(text, last, pos - last);
    out += to;
    last = pos + from.size();
    pos = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

// ---- CLAUDE.md references ---------------------------------------------------

bool isLeftEdge(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '`':
    case '"':
    case '\'':
    case '(':
    case '[':
    case '<':
      return true;
    default:
      return false;
  }
}

bool isRightEdge(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '`':
    case '"':
    case '\'':
    case ')':
    case ']':
    case '>':
    case ';':
    case ',':
    case ':':
    case '!':
    case '?':
      return true;
    default:
      return false;
  }
}

bool isLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The length of a list marker at the start of `s` with the blanks after it,
// as ^(?:[-+*]|[0-9]{1,9}[.)])[ \t]+ matches; 0 when there is none.
std::size_t listMarkerLength(std::string_view s) {
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == '*')) {
    i = 1;
  } else {
    while (i < s.size() && i < 9 && isDigit(s[i])) ++i;
    if (i == 0 || i >= s.size() || (s[i] != '.' && s[i] != ')')) return 0;
    ++i;
  }
  std::size_t j = i;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  return j > i ? j : 0;
}

// The code fence state of a line walk: whether one is open, its character,
// the length of its opening run, and the indent of its content (leading
// spaces plus list markers).
struct Fence {
  bool open = false;
  char ch = 0;
  std::size_t run = 0;
  std::size_t indent = 0;
};

// The paths that name the source CLAUDE.md, in the order they are tried.
std::vector<std::string> claudeMdPaths(std::string_view sourceRoot) {
  std::vector<std::string> out{base::joinPath(sourceRoot, kClaudeMdSource)};
  const std::string home = homeDirectory();
  if (!home.empty() && base::cleanPath(sourceRoot) == base::joinPath(home, ".claude")) {
    out.emplace_back("~/.claude/CLAUDE.md");
    out.emplace_back("$HOME/.claude/CLAUDE.md");
  }
  return out;
}

// ---- Pieces of AGENTS.md ----------------------------------------------------

void appendHeading(std::string& out, std::string_view heading) {
  out += "# ";
  out += heading;
  out += "\n\n";
}

void appendMemoryBlock(std::string& out, const schema::Memory& m) {
  out += codexMemoryStart(m);
  out += "## ";
  out += m.Name;
  out += '\n';
  if (!m.Description.empty()) {
    out += '_';
    out += m.Description;
    out += "_\n\n";
  }
  out += base::trimSpace(m.Body);
  out += '\n';
  out += kCodexMemoryEnd;
  out += "\n\n";
}

}  // namespace

std::string scopedInstructionText(const schema::List<schema::Instruction>& list,
                                  std::string_view scope) {
  std::string out;
  for (const schema::Instruction& in : list) {
    if (in.Scope != scope) continue;
    out += in.Body;
    out += '\n';
  }
  return out;
}

std::string normalizeKestroveText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::decodeRune(text, i);
    if (r.valid && base::isUnicodeSpace(r.cp)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(text.substr(i, r.len));
    }
    i += r.len;
  }
  return out;
}

bool containsKestroveText(std::string_view haystack, std::string_view needle) {
  const std::string n = normalizeKestroveText(needle);
  return !n.empty() && normalizeKestroveText(haystack).find(n) != std::string::npos;
}

std::string codexInstructionTitle(const schema::Instruction& in) {
  if (in.Title.empty()) return std::string(kCodexUntitledInstructionTitle);
  if (base::equalFold(in.Title, "CLAUDE.md (global)")) return std::string(kCodexClaudeMdTitle);
  return in.Title;
}

std::string rewriteClaudeAgentMemoryRefs(std::string_view text, std::string_view sourceRoot) {
  std::string out(text);
  if (!sourceRoot.empty()) {
    replaceAll(out, base::joinPath(sourceRoot, "agent-memory") + "/", kCodexAgentMemoryHome);
  }
  replaceAll(out, "~/.claude/agent-memory/", kCodexAgentMemoryHome);
  replaceAll(out, "$HOME/.claude/agent-memory/", kCodexAgentMemoryHome);
  return out;
}

std::string rewriteClaudeGlobalRefs(const schema::SourceInfo& source, std::string_view targetRoot,
                                    const schema::Instruction& in) {
  const std::string& s = source.Root;
  std::string out = rewriteClaudeAgentMemoryRefs(in.Body, s);
  if (!s.empty()) {
    replaceAll(out, s + "/skills/", kCodexSkillsHome);
    replaceAll(out, s + "/hooks/", kCodexHooksHome);
  }
  replaceAll(out, "~/.claude/skills/", kCodexSkillsHome);
  replaceAll(out, "$HOME/.claude/skills/", kCodexSkillsHome);
  replaceAll(out, "~/.claude/hooks/", kCodexHooksHome);
  replaceAll(out, "$HOME/.claude/hooks/", kCodexHooksHome);
  return rewriteImportedClaudeInstruction(out, source, in, targetRoot);
}

std::string rewriteImportedClaudeInstruction(std::string_view text,
                                             const schema::SourceInfo& source,
                                             const schema::Instruction& in,
                                             std::string_view targetRoot) {
  if (source.Tool != kClaudeCodeSource || source.Root.empty() || in.Scope != kGlobalScope ||
      in.Source != kClaudeMdSource) {
    return std::string(text);
  }
  const auto agentsMd = base::absPath(base::joinPath(targetRoot, kCodexAgentsMd));
  if (!agentsMd) return std::string(text);
  const std::vector<std::string> oldPaths = claudeMdPaths(source.Root);

  std::string out;
  out.reserve(text.size());
  Fence fence;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;

    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view afterSpaces = line.substr(indent);
    std::string_view rest = afterSpaces;
    std::size_t markerWidth = 0;
    if (!fence.open && indent <= 3) {
      while (const std::size_t n = listMarkerLength(rest)) {
        rest.remove_prefix(n);
        markerWidth += n;
      }
    }

    const std::size_t maxIndent = fence.open ? fence.indent + 3 : 3;
    if (indent <= maxIndent && rest.size() >= 3 && (rest[0] == '`' || rest[0] == '~')) {
      std::size_t run = 0;
      while (run < rest.size() && rest[run] == rest[0]) ++run;
      if (run >= 3) {
        if (!fence.open) {
          fence = Fence{true, rest[0], run, indent + markerWidth};
        } else if (fence.ch == rest[0] && run >= fence.run &&
                   base::trimSpace(rest.substr(run)).empty()) {
          fence.open = false;
        }
        out += line;
        continue;
      }
    }

    if (fence.open || indent >= 4 || line.starts_with('\t') || afterSpaces.starts_with('>')) {
      out += line;
      continue;
    }
    std::string rewritten(line);
    for (const std::string& old : oldPaths) {
      rewritten = replaceInstructionPath(rewritten, old, *agentsMd);
    }
    out += rewritten;
  }
  return out;
}

std::string replaceInstructionPath(std::string_view line, std::string_view oldPath,
                                   std::string_view newPath) {
  if (oldPath.empty()) return std::string(line);
  std::string out;
  out.reserve(line.size());
  std::size_t last = 0;
  for (std::size_t i = line.find(oldPath); i != std::string_view::npos;
       i = line.find(oldPath, last)) {
    const std::size_t e = i + oldPath.size();
    const bool leftGood = i == 0 || isLeftEdge(line[i - 1]);
    const bool rightGood = e == line.size() || isRightEdge(line[e]) ||
                           (line[e] == '.' && (e + 1 == line.size() || isLineSpace(line[e + 1])));
    out.append(line.substr(last, i - last));
    if (leftGood && rightGood) {
      out += newPath;
    } else {
      out.append(line.substr(i, oldPath.size()));
    }
    last = e;
  }
  out.append(line.substr(last));
  return out;
}

std::string codexMemoryStart(const schema::Memory& m) {
  std::string json;
  base::JsonWriter w(json, /*indent=*/false);
  w.beginObject();
  if (!m.Description.empty()) w.stringMember("description", m.Description);
  w.stringMember("id", m.ID);
  w.stringMember("name", m.Name);
  w.stringMember("type", m.Type);
  w.endObject();

  std::string out(kCodexMemoryStart);
  out += json;
  out += kCodexMemoryStartEnd;
  out += '\n';
  return out;
}

std::string codexAgentsMd(const schema::Bundle& b, std::string_view targetRoot) {
  // The global instructions normalized once: every identity piece is looked
  // up in the same text.
  const std::string global =
      normalizeKestroveText(scopedInstructionText(b.Instructions, kGlobalScope));
  const auto contained = [&global](std::string_view piece) {
    const std::string n = normalizeKestroveText(piece);
    return !n.empty() && global.find(n) != std::string::npos;
  };

  std::size_t size = 0;
  for (const schema::Instruction& in : b.Instructions) size += in.Body.size() + 64;
  for (const schema::Memory& m : b.Memories) {
    size += m.Body.size() + m.Name.size() + 2 * m.Description.size() + m.ID.size() + m.Type.size() +
            128;
  }
  std::string out;
  out.reserve(size);

  const schema::Identity& id = b.Identity;
  if (!id.Mission.empty() && !contained(id.Mission)) {
    appendHeading(out, reader::kMissionHeading);
    out += id.Mission;
    out += "\n\n";
  }
  if (!id.Voice.empty() && !contained(id.Voice)) {
    appendHeading(out, reader::kVoiceHeading);
    out += id.Voice;
    out += "\n\n";
  }
  bool principlesOpen = false;
  for (const std::string& p : id.Principles) {
    if (contained(p)) continue;
    if (!principlesOpen) appendHeading(out, reader::kPrinciplesHeading);
    principlesOpen = true;
    out += "- ";
    out += p;
    out += '\n';
  }
  if (principlesOpen) out += '\n';

  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != kGlobalScope) continue;
    appendHeading(out, codexInstructionTitle(in));
    out += rewriteClaudeGlobalRefs(b.Source, targetRoot, in);
    out += "\n\n";
  }

  if (!b.User.Voice.empty()) {
    appendHeading(out, reader::kUserVoiceHeading);
    out += b.User.Voice;
    out += '\n';
  }

  if (!b.Agents.empty()) {
    out += '\n';
    out += kCodexLifecycleHeading;
    out += "\n\n";
    out += kCodexLifecycleParagraph;
    out += '\n';
  }

  if (!b.Memories.empty()) {
    out += '\n';
    out += kCodexPersistentContextHeading;
    out += "\n\n";
    for (const schema::Memory& m : b.Memories) appendMemoryBlock(out, m);
  }
  return out;
}

Status writeCodexAgentsMd(TargetRoot& target, const schema::Bundle& bundle) {
  TRY(writeFileWithPolicy(target, kCodexAgentsMd, codexAgentsMd(bundle, target.root())));
  return {};
}

}  // namespace ostrivel::writer
