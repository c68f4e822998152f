#include "writer/codex_agents_md.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/path.hpp"
#include "base/strings.hpp"
#include "layout/codex.hpp"
#include "layout/identity.hpp"
#include "layout/own_text.hpp"
#include "writer/pieces.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;  // the shared Codex layout names and identity headings

namespace {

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

constexpr std::size_t npos = std::string_view::npos;

// The first occurrence of `needle` (not empty) in `hay` at or after `from`,
// or npos. memmem's search is linear in the text whatever the pattern.
std::size_t findBytes(std::string_view hay, std::string_view needle, std::size_t from) {
  if (from > hay.size() || needle.size() > hay.size() - from) return npos;
  const void* at = memmem(hay.data() + from, hay.size() - from, needle.data(), needle.size());
  return at == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(at) - hay.data());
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

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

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

// ---- Streamed rewriting -----------------------------------------------------
//
// An instruction body may be as large as the file it came from (a CLAUDE.md of
// a gigabyte on one line), so its rewriting is a chain of steps that the text
// runs through piece by piece. Each step decides what it can from what it has
// seen and keeps back only the few bytes that may still begin a match, so no
// step holds the text and each byte is looked at a bounded number of times.
// The chain gives exactly what the replacements, each made on the whole
// result of the one before, give.

// One step of a chain. `put` hands it the next piece of its text; `end` closes
// a unit: the whole text, or for the steps that see one line at a time, that
// line.
class Step {
 public:
  Step() = default;
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;
  virtual ~Step() = default;
  virtual void put(std::string_view piece) = 0;
  virtual void end() = 0;
};

// The end of a chain: appends to a string (a sink's buffer).
class Collect final : public Step {
 public:
  explicit Collect(std::string& out) : out_(out) {}
  void put(std::string_view piece) override { out_.append(piece); }
  void end() override {}

 private:
  std::string& out_;
};

// Every occurrence of `from` (not empty) replaced by `to`, left to right, the
// matches not overlapping. A delimited step replaces only the occurrences that
// stand as a path of their own in their line, as `replaceInstructionPath`
// says; each of its units is one line.
class Replace final : public Step {
 public:
  Replace(std::string from, std::string to, bool delimited, Step& next)
      : from_(std::move(from)), to_(std::move(to)), delimited_(delimited), next_(next) {
    // The prefix function of `from_`: for each length, the longest proper
    // prefix that is also a suffix, to find where a held-back tail begins.
    border_.assign(from_.size() + 1, 0);
    for (std::size_t i = 1, k = 0; i < from_.size(); ++i) {
      while (k > 0 && from_[i] != from_[k]) k = border_[k];
      if (from_[i] == from_[k]) ++k;
      border_[i + 1] = k;
    }
  }

  void put(std::string_view piece) override {
    if (pending_.empty()) {
      scan(piece, false);
      return;
    }
    scratch_.swap(pending_);
    pending_.clear();
    scratch_.append(piece);
    scan(scratch_, false);
  }

  void end() override {
    scratch_.swap(pending_);
    pending_.clear();
    scan(scratch_, true);
    before_ = kLineStart;
    next_.end();
  }

 private:
  static constexpr int kLineStart = -1;

  void emit(std::string_view s) {
    if (!s.empty()) next_.put(s);
  }

  // Whether the occurrence at [i, e) of `data` stands on its own; `data` ends
  // where the line does when the right edge is asked about its end.
  [[nodiscard]] bool delimited(std::string_view data, std::size_t i, std::size_t e) const {
    const bool left = i == 0 ? before_ == kLineStart || isLeftEdge(static_cast<char>(before_))
                             : isLeftEdge(data[i - 1]);
    const bool right = e == data.size() || isRightEdge(data[e]) ||
                       (data[e] == '.' && (e + 1 == data.size() || isLineSpace(data[e + 1])));
    return left && right;
  }

  // Where the longest tail of data[from..] that is a proper prefix of `from_`
  // begins (data.size() when there is none). Only the last |from_| - 1 bytes
  // can hold it; no whole match lies there, or the search would have found it.
  [[nodiscard]] std::size_t heldBackFrom(std::string_view data, std::size_t from) const {
    const std::size_t n = from_.size();
    std::size_t p = data.size() >= n ? data.size() - n + 1 : 0;
    p = std::max(p, from);
    p = data.find(from_[0], p);
    if (p == npos) return data.size();
    std::size_t k = 0;
    for (std::size_t i = p; i < data.size(); ++i) {
      while (k > 0 && data[i] != from_[k]) k = border_[k];
      if (data[i] == from_[k]) ++k;
    }
    return data.size() - k;
  }

  // Hands on everything of `data` that is decided and keeps the rest. With
  // `final`, `data` runs to the end of the unit and all of it is decided.
  // Text without a replacement goes on as it came; one with replacements is
  // made in `out_` and goes on as one piece, so the next step is not handed
  // the many small pieces between matches.
  void scan(std::string_view data, bool final) {
    std::size_t emitted = 0;
    std::size_t from = 0;
    std::size_t keep = data.size();
    while (true) {
      const std::size_t i = findBytes(data, from_, from);
      if (i == npos) {
        if (!final) keep = heldBackFrom(data, from);
        break;
      }
      const std::size_t e = i + from_.size();
      if (delimited_) {
        // The bytes after the occurrence decide its right edge: wait for them.
        if (!final && (e == data.size() || (data[e] == '.' && e + 1 == data.size()))) {
          keep = i;
          break;
        }
        if (!delimited(data, i, e)) {
          from = e;
          continue;
        }
      }
      out_.append(data.substr(emitted, i - emitted));
      out_.append(to_);
      emitted = from = e;
    }
    if (out_.empty()) {
      emit(data.substr(emitted, keep - emitted));
    } else {
      out_.append(data.substr(emitted, keep - emitted));
      emit(out_);
      out_.clear();
    }
    if (keep > 0) before_ = static_cast<unsigned char>(data[keep - 1]);
    pending_.assign(data.substr(keep));
  }

  std::string from_;
  std::string to_;
  bool delimited_;
  Step& next_;
  std::vector<std::size_t> border_;
  std::string pending_;  // the undecided tail of what came in
  std::string scratch_;
  std::string out_;
  int before_ = kLineStart;  // the byte before pending_, as unsigned char
};

// The Markdown-aware walk of the CLAUDE.md rewrite: each line of its text goes
// either unchanged to `plain` or whole through `rewrite`, which gets `end` at
// the line's end. Lines in fenced code, lines indented by four spaces or
// begun by a tab, and quotations stay unchanged; so do the fence lines, which
// open and close the fences.
//
// Which way a line goes is known from its first bytes (blanks, list markers, a
// fence run); those are held until it is, which is a few bytes for any line
// but one that begins with an endless run of markers or backticks.
class LineWalk final : public Step {
 public:
  LineWalk(Step& plain, Step& rewrite) : plain_(plain), rewrite_(rewrite) {}

  void put(std::string_view piece) override {
    while (!piece.empty()) {
      const std::size_t nl = piece.find('\n');
      const std::size_t n = nl == npos ? piece.size() : nl + 1;
      line(piece.substr(0, n), nl != npos);
      piece.remove_prefix(n);
    }
  }

  void end() override {
    if (inLine_) line({}, true);
  }

 private:
  enum class Route { kUndecided, kPlain, kRewrite, kFenced };

  // The code fence open: its character, the length of its opening run, and
  // the indent of its content (leading spaces plus list markers).
  struct Fence {
    bool open = false;
    char ch = 0;
    std::size_t run = 0;
    std::size_t indent = 0;
  };

  // What the start of a line tells: more bytes needed, or the route and
  // whether it opens a fence.
  struct Head {
    bool more = false;
    Route route = Route::kPlain;
    Fence opens;
  };

  // A line inside a fence, seen byte by byte for whether it closes the fence:
  // spaces, a run of the fence character at least as long as the opening
  // one, then nothing but white space.
  struct Closing {
    enum Phase { kSpaces, kRun, kTrail, kNo } phase = kSpaces;
    std::size_t spaces = 0;
    std::size_t run = 0;
    std::string trail;  // white space not yet decoded (a character may be cut)
  };

  // The start of a line outside fences: `h` is all of it when `complete`.
  static Head classify(std::string_view h, bool complete) {
    const Head more{true, Route::kPlain, {}};
    std::size_t indent = 0;
    while (indent < h.size() && h[indent] == ' ') ++indent;
    if (indent >= 4) return {};
    if (indent == h.size()) return complete ? Head{false, Route::kRewrite, {}} : more;
    if (h[0] == '\t' || h[indent] == '>') return {};

    // List markers, one after the other: ^(?:[-+*]|[0-9]{1,9}[.)])[ \t]+
    std::size_t p = indent;
    while (true) {
      std::size_t q = p;
      if (q == h.size()) break;
      if (h[q] == '-' || h[q] == '+' || h[q] == '*') {
        ++q;
      } else {
        while (q < h.size() && q - p < 9 && isDigit(h[q])) ++q;
        if (q == p) break;
        if (q == h.size()) {
          if (!complete) return more;
          break;
        }
        if (h[q] != '.' && h[q] != ')') break;
        ++q;
      }
      std::size_t r = q;
      while (r < h.size() && (h[r] == ' ' || h[r] == '\t')) ++r;
      if (r == h.size() && !complete) return more;
      if (r == q) break;
      p = r;
    }
    if (p == h.size()) return complete ? Head{false, Route::kRewrite, {}} : more;

    const char c = h[p];
    if (c == '`' || c == '~') {
      std::size_t end = p;
      while (end < h.size() && h[end] == c) ++end;
      if (end == h.size() && !complete) return more;
      if (end - p >= 3) return {false, Route::kPlain, Fence{true, c, end - p, p}};
    }
    return {false, Route::kRewrite, {}};
  }

  void line(std::string_view part, bool complete) {
    if (!inLine_) {
      inLine_ = true;
      route_ = fence_.open ? Route::kFenced : Route::kUndecided;
      closing_ = Closing{};
    }
    if (route_ == Route::kUndecided) {
      std::string_view head = part;
      if (!head_.empty()) {
        head_.append(part);
        head = head_;
        // Looked at again only once it has doubled, so a long head costs
        // linear time.
        if (!complete && head_.size() < retryAt_) return;
      }
      const Head h = classify(head, complete);
      if (h.more) {
        if (head_.empty()) head_.assign(part);
        retryAt_ = 2 * head_.size();
        return;
      }
      route_ = h.route;
      if (h.opens.open) fence_ = h.opens;
      send(head);
      head_.clear();
    } else {
      send(part);
    }
    if (complete) endLine();
  }

  void send(std::string_view s) {
    if (s.empty()) return;
    if (route_ == Route::kRewrite) {
      rewrite_.put(s);
      return;
    }
    if (route_ == Route::kFenced) watch(s);
    plain_.put(s);
  }

  void endLine() {
    if (route_ == Route::kRewrite) rewrite_.end();
    if (route_ == Route::kFenced && closes()) fence_.open = false;
    inLine_ = false;
  }

  void watch(std::string_view s) {
    Closing& c = closing_;
    for (std::size_t i = 0; i < s.size() && c.phase != Closing::kNo; ++i) {
      const char b = s[i];
      switch (c.phase) {
        case Closing::kSpaces:
          if (b == ' ') {
            ++c.spaces;
          } else if (c.spaces <= fence_.indent + 3 && b == fence_.ch) {
            c.phase = Closing::kRun;
            c.run = 1;
          } else {
            c.phase = Closing::kNo;
          }
          break;
        case Closing::kRun:
          if (b == fence_.ch) {
            ++c.run;
          } else if (c.run >= 3 && c.run >= fence_.run) {
            c.phase = Closing::kTrail;
            c.trail.push_back(b);
          } else {
            c.phase = Closing::kNo;
          }
          break;
        case Closing::kTrail:
          c.trail.push_back(b);
          if (c.trail.size() >= 8) decodeTrail(false);
          break;
        case Closing::kNo:
          break;
      }
    }
  }

  // Takes the white space seen after the closing run; a character is decoded
  // once all its bytes can be there (`final`: at the line's end).
  void decodeTrail(bool final) {
    Closing& c = closing_;
    std::size_t p = 0;
    while (p < c.trail.size()) {
      if (!final && c.trail.size() - p < 4 && static_cast<unsigned char>(c.trail[p]) >= 0x80) break;
      const base::Rune r = base::decodeRune(c.trail, p);
      if (!r.valid || !base::isUnicodeSpace(r.cp)) {
        c.phase = Closing::kNo;
        c.trail.clear();
        return;
      }
      p += r.len;
    }
    c.trail.erase(0, p);
  }

  bool closes() {
    Closing& c = closing_;
    if (c.phase == Closing::kRun) return c.run >= 3 && c.run >= fence_.run;
    if (c.phase == Closing::kTrail) decodeTrail(true);
    return c.phase == Closing::kTrail;
  }

  Step& plain_;
  Step& rewrite_;
  Fence fence_;
  bool inLine_ = false;
  Route route_ = Route::kUndecided;
  std::string head_;
  std::size_t retryAt_ = 0;
  Closing closing_;
};

// Each line the Codex reader would take for a marker of its own
// (`layout::codexGuardedLineAt` under `marks`) gets one more backslash; the
// rest goes on as it came. A line's head is held until it tells: its blanks
// and backslashes, then as many bytes as the longest mark.
class Guard final : public Step {
 public:
  Guard(std::span<const std::string_view> marks, Step& next) : marks_(marks), next_(next) {
    for (const std::string_view m : marks) longest_ = std::max(longest_, m.size());
  }

  void put(std::string_view piece) override {
    while (!piece.empty()) {
      if (decided_) {
        const std::size_t nl = piece.find('\n');
        const std::size_t n = nl == npos ? piece.size() : nl + 1;
        next_.put(piece.substr(0, n));
        piece.remove_prefix(n);
        if (nl != npos) decided_ = false;
        continue;
      }
      const char c = piece.front();
      piece.remove_prefix(1);
      if (c == '\n') {
        decide();
        next_.put("\n");
        decided_ = false;
        continue;
      }
      head_ += c;
      if (lead_ + 1 == head_.size() && (c == ' ' || c == '\t' || c == '\\')) {
        ++lead_;
      } else if (head_.size() - lead_ >= longest_) {
        decide();
      }
    }
  }

  void end() override {
    if (!decided_ && !head_.empty()) decide();
    decided_ = false;
    next_.end();
  }

 private:
  void decide() {
    const std::size_t at = layout::codexGuardedLineAt(head_, marks_);
    if (at == npos) {
      next_.put(head_);
    } else {
      next_.put(std::string_view(head_).substr(0, at));
      next_.put("\\");
      next_.put(std::string_view(head_).substr(at));
    }
    head_.clear();
    lead_ = 0;
    decided_ = true;
  }

  std::span<const std::string_view> marks_;
  Step& next_;
  std::size_t longest_ = 0;
  std::string head_;      // the start of the line, held until it tells
  std::size_t lead_ = 0;  // how much of head_ is blanks and backslashes
  bool decided_ = false;  // whether the rest of the line goes on unchanged
};

// A chain built from its end: each step added goes in front, so the last one
// added sees the text first.
class Chain {
 public:
  explicit Chain(std::string& out) : collect_(out), head_(&collect_) {}

  void replace(std::string from, std::string to, bool delimited) {
    if (from.empty()) return;
    push(std::make_unique<Replace>(std::move(from), std::move(to), delimited, *head_));
  }
  // The lines that the steps so far are for go through them; the others
  // straight to the end.
  void lineWalk() { push(std::make_unique<LineWalk>(collect_, *head_)); }
  // Every line goes through a guard under `marks` before the steps so far.
  void guard(std::span<const std::string_view> marks) {
    push(std::make_unique<Guard>(marks, *head_));
  }

  void put(std::string_view piece) { head_->put(piece); }
  void end() { head_->end(); }

 private:
  void push(std::unique_ptr<Step> s) {
    head_ = s.get();
    steps_.push_back(std::move(s));
  }

  Collect collect_;
  Step* head_;
  std::vector<std::unique_ptr<Step>> steps_;
};

// ---- The chains of the rewrites ----------------------------------------------
// Added in reverse: the replacement made first is added last.

void addAgentMemoryRefs(Chain& c, std::string_view sourceRoot) {
  c.replace("$HOME/.claude/agent-memory/", kCodexAgentMemoryHome, false);
  c.replace("~/.claude/agent-memory/", kCodexAgentMemoryHome, false);
  if (!sourceRoot.empty()) {
    c.replace(base::joinPath(sourceRoot, "agent-memory") + "/", kCodexAgentMemoryHome, false);
  }
}

// The CLAUDE.md references of `in`, when it is the CLAUDE.md instruction of a
// Claude Code bundle and the new path can be formed; false when there is
// nothing to rewrite.
bool addClaudeMdRefs(Chain& c, const schema::SourceInfo& source, const schema::Instruction& in,
                     std::string_view targetRoot) {
  if (source.Tool != kClaudeCodeSource || source.Root.empty() || in.Scope != schema::kGlobalScope ||
      in.Source != kClaudeMdSource) {
    return false;
  }
  const auto agentsMd = base::absPath(base::joinPath(targetRoot, kCodexAgentsMd));
  if (!agentsMd) return false;
  const std::vector<std::string> oldPaths = claudeMdPaths(source.Root);
  for (auto it = oldPaths.rbegin(); it != oldPaths.rend(); ++it) c.replace(*it, *agentsMd, true);
  c.lineWalk();
  return true;
}

void addGlobalRefs(Chain& c, const schema::SourceInfo& source, std::string_view targetRoot,
                   const schema::Instruction& in) {
  (void)addClaudeMdRefs(c, source, in, targetRoot);
  c.replace("$HOME/.claude/hooks/", kCodexHooksHome, false);
  c.replace("~/.claude/hooks/", kCodexHooksHome, false);
  c.replace("$HOME/.claude/skills/", kCodexSkillsHome, false);
  c.replace("~/.claude/skills/", kCodexSkillsHome, false);
  const std::string& s = source.Root;
  if (!s.empty()) {
    c.replace(s + "/hooks/", kCodexHooksHome, false);
    c.replace(s + "/skills/", kCodexSkillsHome, false);
  }
  addAgentMemoryRefs(c, s);
}

std::string runChain(Chain& c, std::string& out, std::string_view text) {
  c.put(text);
  c.end();
  return std::move(out);
}

// ---- Normalized text ---------------------------------------------------------

// normalizeKestroveText made piece by piece.
struct Normalizer {
  bool pendingSpace = false;
  bool any = false;  // whether anything has been written

  // Normalizes text[i..] onto `out` until the text ends or `out` holds at
  // least `limit` bytes; returns where it stopped.
  std::size_t run(std::string_view text, std::size_t i, std::string& out, std::size_t limit) {
    while (i < text.size() && out.size() < limit) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x80) {
        if (isAsciiSpace(c)) {
          pendingSpace = any;
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        const std::size_t room = limit - out.size();
        const std::size_t stop = room >= text.size() - i ? text.size() : i + room;
        while (j < stop && static_cast<unsigned char>(text[j]) < 0x80 &&
               !isAsciiSpace(static_cast<unsigned char>(text[j]))) {
          ++j;
        }
        word(out, text.substr(i, j - i));
        i = j;
        continue;
      }
      const base::Rune r = base::decodeRune(text, i);
      if (r.valid && base::isUnicodeSpace(r.cp)) {
        pendingSpace = any;
      } else {
        word(out, text.substr(i, r.len));
      }
      i += r.len;
    }
    return i;
  }

 private:
  void word(std::string& out, std::string_view bytes) {
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(bytes);
    any = true;
  }
};

// Which of several texts (each already normalized) occur in one long text
// taken in its normalized form, found without that form whole: it is made
// block by block, each block searched together with the end of the one before
// (one byte short of the longest text sought), so an occurrence across the
// seam is found as well. An empty text is never found.
class ContainedTexts {
 public:
  explicit ContainedTexts(std::vector<std::string> sought)
      : sought_(std::move(sought)), found_(sought_.size(), false) {
    for (const std::string& s : sought_) {
      if (s.empty()) continue;
      ++open_;
      longest_ = std::max(longest_, s.size());
    }
    block_ = std::max(std::size_t{1} << 20, 2 * longest_);
  }

  // Whether any text is still sought; nothing need be put once none is.
  [[nodiscard]] bool seeking() const { return open_ > 0; }

  void put(std::string_view text) {
    std::size_t i = 0;
    while (open_ > 0 && i < text.size()) {
      i = norm_.run(text, i, normalized_, block_);
      if (normalized_.size() >= block_) search();
    }
  }

  void finish() {
    if (open_ > 0) search();
  }

  [[nodiscard]] bool found(std::size_t i) const { return found_[i]; }

 private:
  void search() {
    for (std::size_t i = 0; i < sought_.size(); ++i) {
      if (found_[i] || sought_[i].empty()) continue;
      if (findBytes(normalized_, sought_[i], 0) != npos) {
        found_[i] = true;
        --open_;
      }
    }
    const std::size_t keep = std::min(normalized_.size(), longest_ - 1);
    normalized_.erase(0, normalized_.size() - keep);
  }

  std::vector<std::string> sought_;
  std::vector<bool> found_;
  std::size_t open_ = 0;
  std::size_t longest_ = 0;
  std::size_t block_ = 0;
  Normalizer norm_;
  std::string normalized_;  // the block being made
};

// ---- Pieces of AGENTS.md ----------------------------------------------------

// How a long text goes into the sink: in pieces of `piece` bytes, the buffer
// handed on as it fills.
struct Feed {
  base::TextSink& sink;
  std::size_t piece;
};

// Appends `text` in pieces.
Status putFed(const Feed& f, std::string_view text) {
  base::TextSink& sink = f.sink;
  while (text.size() > f.piece) {
    sink.buffer().append(text.substr(0, f.piece));
    text.remove_prefix(f.piece);
    TRY(sink.flushIfFull());
  }
  sink.buffer().append(text);
  return sink.flushIfFull();
}

// Runs `text` through `chain` (which ends in the sink's buffer) in pieces.
Status putThrough(const Feed& f, Chain& chain, std::string_view text) {
  for (std::size_t at = 0; at < text.size(); at += f.piece) {
    chain.put(text.substr(at, f.piece));
    TRY(f.sink.flushIfFull());
  }
  chain.end();
  return f.sink.flushIfFull();
}

void appendTopHeading(std::string& out, std::string_view heading) {
  out += "# ";
  out += heading;
  out += "\n\n";
}

// The memory's start marker, a long description escaped in pieces.
Status putMemoryStart(base::TextSink& sink, const schema::Memory& m) {
  sink.buffer() += kCodexMemoryStart;
  base::JsonWriter w(sink, /*indent=*/false);
  w.beginObject();
  if (!m.Description.empty()) w.stringMember("description", m.Description);
  w.stringMember("id", m.ID);
  w.stringMember("name", m.Name);
  w.stringMember("type", m.Type);
  w.endObject();
  sink.buffer() += kCodexMemoryStartEnd;
  sink.buffer() += '\n';
  return sink.flushIfFull();
}

Status putMemoryBlock(const Feed& f, const schema::Memory& m, std::string_view body) {
  base::TextSink& sink = f.sink;
  TRY(putMemoryStart(sink, m));
  sink.buffer() += "## ";
  TRY(putFed(f, m.Name));
  sink.buffer() += '\n';
  if (!m.Description.empty()) {
    sink.buffer() += '_';
    TRY(putFed(f, m.Description));
    sink.buffer() += "_\n\n";
  }
  Chain guarded(sink.buffer());
  guarded.guard(kCodexMemoryGuarded);
  TRY(putThrough(f, guarded, base::trimSpace(body)));
  sink.buffer() += '\n';
  sink.buffer() += kCodexMemoryEnd;
  sink.buffer() += "\n\n";
  return sink.flushIfFull();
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
  Normalizer n;
  (void)n.run(text, 0, out, std::string::npos);
  return out;
}

bool containsKestroveText(std::string_view haystack, std::string_view needle) {
  std::vector<std::string> sought;
  sought.push_back(normalizeKestroveText(needle));
  ContainedTexts contained(std::move(sought));
  contained.put(haystack);
  contained.finish();
  return contained.found(0);
}

std::string codexInstructionTitle(const schema::Instruction& in) {
  if (in.Title.empty()) return std::string(kCodexUntitledInstructionTitle);
  if (base::equalFold(in.Title, "CLAUDE.md (global)")) return std::string(kCodexClaudeMdTitle);
  return in.Title;
}

std::string rewriteClaudeAgentMemoryRefs(std::string_view text, std::string_view sourceRoot) {
  std::string out;
  out.reserve(text.size());
  Chain c(out);
  addAgentMemoryRefs(c, sourceRoot);
  return runChain(c, out, text);
}

Status putClaudeAgentMemoryRefsRewritten(base::TextSink& sink, std::string_view text,
                                         std::string_view sourceRoot) {
  Chain c(sink.buffer());
  addAgentMemoryRefs(c, sourceRoot);
  return putThrough(Feed{sink, kAgentsMdPieceBytes}, c, text);
}

std::string rewriteClaudeGlobalRefs(const schema::SourceInfo& source, std::string_view targetRoot,
                                    const schema::Instruction& in) {
  std::string out;
  out.reserve(in.Body.size());
  Chain c(out);
  addGlobalRefs(c, source, targetRoot, in);
  return runChain(c, out, in.Body);
}

std::string rewriteImportedClaudeInstruction(std::string_view text,
                                             const schema::SourceInfo& source,
                                             const schema::Instruction& in,
                                             std::string_view targetRoot) {
  std::string out;
  Chain c(out);
  if (!addClaudeMdRefs(c, source, in, targetRoot)) return std::string(text);
  out.reserve(text.size());
  return runChain(c, out, text);
}

std::string replaceInstructionPath(std::string_view line, std::string_view oldPath,
                                   std::string_view newPath) {
  if (oldPath.empty()) return std::string(line);
  std::string out;
  out.reserve(line.size());
  Chain c(out);
  c.replace(std::string(oldPath), std::string(newPath), true);
  return runChain(c, out, line);
}

std::string codexMemoryStart(const schema::Memory& m) {
  // A delivery into a string never fails.
  auto text = producedText([&m](base::TextSink& sink) { return putMemoryStart(sink, m); });
  return text ? std::move(*text) : std::string();
}

Status produceCodexAgentsMd(base::TextSink& sink, const schema::Bundle& b,
                            std::string_view targetRoot, std::size_t pieceBytes) {
  const Feed f{sink, std::max<std::size_t>(pieceBytes, 1)};
  const schema::Identity& id = b.Identity;

  // Which identity texts the global instructions already carry: the mission,
  // the voice, then each principle, all sought in one pass over the bodies as
  // they stand in the bundle (each followed by a line feed).
  std::vector<std::string> sought;
  sought.reserve(2 + id.Principles.size());
  sought.push_back(id.Mission.empty() ? std::string() : normalizeKestroveText(id.Mission));
  sought.push_back(id.Voice.empty() ? std::string() : normalizeKestroveText(id.Voice));
  for (const std::string& p : id.Principles) sought.push_back(normalizeKestroveText(p));
  ContainedTexts contained(std::move(sought));
  for (const schema::Instruction& in : b.Instructions) {
    if (!contained.seeking()) break;
    if (in.Scope != schema::kGlobalScope) continue;
    contained.put(in.Body);
    contained.put("\n");
  }
  contained.finish();

  std::string& out = sink.buffer();
  if (!id.Mission.empty() && !contained.found(0)) {
    appendTopHeading(out, kMissionHeading);
    TRY(putFed(f, id.Mission));
    out += "\n\n";
  }
  if (!id.Voice.empty() && !contained.found(1)) {
    appendTopHeading(out, kVoiceHeading);
    TRY(putFed(f, id.Voice));
    out += "\n\n";
  }
  bool principlesOpen = false;
  for (std::size_t i = 0; i < id.Principles.size(); ++i) {
    if (contained.found(2 + i)) continue;
    if (!principlesOpen) appendTopHeading(out, kPrinciplesHeading);
    principlesOpen = true;
    out += "- ";
    TRY(putFed(f, id.Principles[i]));
    out += '\n';
  }
  if (principlesOpen) out += '\n';

  for (const schema::Instruction& in : b.Instructions) {
    if (in.Scope != schema::kGlobalScope) continue;
    appendTopHeading(out, codexInstructionTitle(in));
    Chain chain(out);
    addGlobalRefs(chain, b.Source, targetRoot, in);
    chain.guard(kCodexInstructionGuarded);
    std::string_view body = in.Body;
    if (const std::size_t at = layout::nestedFrameGuardAt(body); at != std::string_view::npos) {
      chain.put(body.substr(0, at));
      chain.put("\\");
      body.remove_prefix(at);
    }
    TRY(putThrough(f, chain, body));
    out += "\n\n";
  }

  if (!b.User.Voice.empty()) {
    appendTopHeading(out, kUserVoiceHeading);
    TRY(putFed(f, b.User.Voice));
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
    std::string loaded;  // the one body left on disk that is being written
    for (const schema::Memory& m : b.Memories) {
      TRY_ASSIGN(const std::string_view body, bodyText(m, loaded));
      TRY(putMemoryBlock(f, m, body));
    }
  }
  return sink.flushIfFull();
}

std::string codexAgentsMd(const schema::Bundle& b, std::string_view targetRoot) {
  std::string out;
  base::TextSink sink([&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  // A delivery into a string never fails; a body left on disk may (see the
  // header).
  (void)produceCodexAgentsMd(sink, b, targetRoot);
  (void)sink.finish();
  return out;
}

Status writeCodexAgentsMd(TargetRoot& target, const schema::Bundle& bundle) {
  const std::string& root = target.root();
  TRY(writeStreamWithPolicy(
      target, kCodexAgentsMd,
      [&](base::TextSink& sink) { return produceCodexAgentsMd(sink, bundle, root); },
      target.options().PrivateInstructions ? kPrivateFileMode : kFileMode));
  return {};
}

}  // namespace ostrivel::writer
