/*
 * Merges the MCP servers of one project's config file into another project's, between Cursor and
 * Claude Code in either direction. Text is parsed into a tree that keeps literals as written for
 * output, next to their decoded content for comparison; the merge itself works on maps keyed by
 * decoded names. The migration at the end drives the rest: it opens both directories, reads,
 * decodes, validates and merges, and only then writes. The target is read again before it is
 * replaced and once more afterwards, and files are reached through open directory descriptors
 * instead of full paths.
 */
#include "cli/project_mcp.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"
#include "layout/cursor.hpp"

namespace ostrivel::cli {
namespace {

using Kind = ProjectMCPValue::Kind;

// Deepest nesting a project MCP file may have. The parser, the comparison and
// the writer all recurse, so this bounds their stack use; real files nest a
// handful of levels.
constexpr std::size_t kMaxDepth = 512;

// ---- Reading JSON as written ---------------------------------------------

class RawParser {
 public:
  // Keeps only a view, so the text must outlive the parser; the values it returns own copies of
  // what they need.
  explicit RawParser(std::string_view text) : s_(text) {}

  // Accepts exactly one value with blanks around it, so "{} {}" fails at the second brace. The
  // position is not reset, so a parser serves one document.
  Result<ProjectMCPValue> parseDocument() {
    skipSpace();
    TRY_ASSIGN(ProjectMCPValue v, parseValue(0));
    skipSpace();
    if (pos_ != s_.size()) return failAt("data after the top-level value");
    return v;
  }

 private:
  std::unexpected<Error> failAt(std::string_view what) const {
    return fail(fmt::format("invalid JSON at offset {}: {}", pos_, what));
  }

  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }

  // Matches a prefix and does not look at what follows. "nullx" still fails, because the caller
  // then finds "x" where a comma, a closing bracket or the end must be.
  bool consumeWord(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<ProjectMCPValue> parseValue(std::size_t depth) {
    // The top-level value has depth 0 and each container adds one, so depth 512 still parses and
    // 513 is refused. Checking before the recursion is what bounds the stack.
    if (depth > kMaxDepth) return failAt("nesting too deep");
    if (pos_ >= s_.size()) return failAt("unexpected end of input");
    ProjectMCPValue v;
    const char c = s_[pos_];
    if (c == '{') return parseObject(depth);
    if (c == '[') return parseArray(depth);
    if (c == '"') {
      v.kind = Kind::String;
      TRY(parseString(v.text, v.decoded));
      return v;
    }
    // A freshly constructed value stands for null, so there is nothing to fill in.
    if (consumeWord("null")) return v;
    for (std::string_view word : {"true", "false"}) {
      if (consumeWord(word)) {
        v.kind = Kind::Bool;
        v.text = word;
        return v;
      }
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      v.kind = Kind::Number;
      TRY(parseNumber(v.text));
      return v;
    }
    return failAt("unexpected character");
  }

  // Steps over a run of digits, possibly empty, and tells whether there was at least one. This is
  // how "1.", "1e" and "-" come to be rejected.
  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  // The caller has already seen "-" or a digit, so the first access is in range. A leading zero
  // ends the integer part: "01" yields "0", and the caller then fails on the "1". The text is kept
  // as written and never converted, so large or precise numbers are not rounded on the way to the
  // target.
  Status parseNumber(std::string& text) {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return failAt("malformed number");
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return failAt("malformed number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return failAt("malformed number");
    }
    text = s_.substr(start, pos_ - start);
    return {};
  }

  // Callers replace surrogates beforehand and can't exceed U+10FFFF, so there is no check here.
  // Example: U+20AC takes the three-byte branch and gives 0xE0|0x2, 0x80|0x02, 0x80|0x2C, that is
  // E2 82 AC.
  static void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // The position never passes the end, so the subtraction can't wrap. It moves only when all four
  // digits are good, so an error reports the offset where the digits start.
  std::optional<std::uint32_t> hex4() {
    if (s_.size() - pos_ < 4) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_ + i];
      v <<= 4;
      if (h >= '0' && h <= '9') {
        v |= static_cast<std::uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        v |= static_cast<std::uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        v |= static_cast<std::uint32_t>(h - 'A' + 10);
      } else {
        return std::nullopt;
      }
    }
    pos_ += 4;
    return v;
  }

  // At the opening quote. `literal` gets the text between the quotes as
  // written, `decoded` its content, where a lone surrogate escape and a byte
  // that is not valid UTF-8 read as U+FFFD, as a record decoder reads them:
  // two names that differ only there are one member.
  Status parseString(std::string& literal, std::string& decoded) {
    // `decoded` is appended to and not cleared here, so callers must pass an empty string.
    ++pos_;
    const std::size_t start = pos_;
    while (true) {
      if (pos_ >= s_.size()) return failAt("unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      // JSON wants control characters escaped, so a raw newline or tab inside the quotes is an
      // error.
      if (c < 0x20) return failAt("control character in string");
      if (c != '\\') {
        // Only the decoded content gets the replacement character; the literal still holds the
        // original bytes, and those are what the writer puts out.
        const base::Rune r = base::decodeRune(s_, pos_);
        if (r.valid) {
          decoded.append(s_.substr(pos_, r.len));
        } else {
          base::appendUtf8(decoded, base::kReplacementChar);
        }
        pos_ += r.len;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return failAt("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"':
          decoded += '"';
          break;
        case '\\':
          decoded += '\\';
          break;
        case '/':
          decoded += '/';
          break;
        case 'b':
          decoded += '\b';
          break;
        case 'f':
          decoded += '\f';
          break;
        case 'n':
          decoded += '\n';
          break;
        case 'r':
          decoded += '\r';
          break;
        case 't':
          decoded += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return failAt("malformed unicode escape");
          if (*cp >= 0xD800 && *cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            const std::size_t save = pos_;
            pos_ += 2;
            auto low = hex4();
            if (!low) return failAt("malformed unicode escape");
            if (*low >= 0xDC00 && *low < 0xE000) {
              *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            } else {
              pos_ = save;  // the second escape stands on its own
            }
          }
          // Catches a high half without a partner as well as a low half that comes first.
          if (*cp >= 0xD800 && *cp < 0xE000) *cp = 0xFFFD;
          appendUtf8(decoded, *cp);
          break;
        }
        default:
          return failAt("invalid escape in string");
      }
    }
    // The position is on the closing quote here, so the literal excludes both quotes; the step
    // after it moves past the string.
    literal = s_.substr(start, pos_ - start);
    ++pos_;
    return {};
  }

  // Called with the position on "[". The empty array is handled before the loop, so a "]" after a
  // comma reaches parseValue and fails: "[1,]" is refused.
  Result<ProjectMCPValue> parseArray(std::size_t depth) {
    ProjectMCPValue v;
    v.kind = Kind::Array;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    while (true) {
      skipSpace();
      TRY_ASSIGN(ProjectMCPValue item, parseValue(depth + 1));
      v.items.push_back(std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return v;
      }
      return failAt("expected ',' or ']'");
    }
  }

  // Same shape as parseArray, trailing comma refused included. Repeated names are not an error:
  // all members are kept in file order, and membersOf settles duplicates later.
  Result<ProjectMCPValue> parseObject(std::size_t depth) {
    ProjectMCPValue v;
    v.kind = Kind::Object;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    while (true) {
      skipSpace();
      // parseString steps over its first character unchecked, so the quote has to be confirmed
      // here.
      if (pos_ >= s_.size() || s_[pos_] != '"') return failAt("expected a member name");
      ProjectMCPValue::Member m;
      TRY(parseString(m.keyLiteral, m.key));
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return failAt("expected ':'");
      ++pos_;
      skipSpace();
      TRY_ASSIGN(m.value, parseValue(depth + 1));
      v.members.push_back(std::move(m));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return v;
      }
      return failAt("expected ',' or '}'");
    }
  }

  std::string_view s_;
  // Index of the next unread byte. It never exceeds the text size, which the substr calls and the
  // subtraction in hex4 rely on.
  std::size_t pos_ = 0;
};

ProjectMCPMap membersOf(const ProjectMCPValue& object) {
  ProjectMCPMap out;
  for (const auto& m : object.members) out.insert_or_assign(m.key, m.value);
  return out;
}

// ---- Writing -------------------------------------------------------------

// A string literal as written, with "<", ">", "&", U+2028 and U+2029 escaped
// so the file is safe to embed in HTML.
void appendLiteral(std::string& out, std::string_view literal) {
  // The literal is already escaped JSON, so quotes and backslashes in it pass through untouched.
  // None of the characters replaced here can follow an open backslash, since the parser refuses
  // such an escape.
  out += '"';
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < literal.size() && literal[i + 1] == '\x80' &&
               (literal[i + 2] == '\xA8' || literal[i + 2] == '\xA9')) {
      // The two separators are the bytes E2 80 A8 and E2 80 A9. Three bytes become one escape: `i`
      // skips two of them and the loop the third.
      out += literal[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  out += '"';
}

// Indents by two spaces a level, so depth 2 gives a line break and four spaces.
void newline(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(2 * depth, ' ');
}

void appendValue(std::string& out, const ProjectMCPValue& v, std::size_t depth) {
  switch (v.kind) {
    case Kind::Null:
      out += "null";
      return;
    case Kind::Bool:
    case Kind::Number:
      out += v.text;
      return;
    case Kind::String:
      appendLiteral(out, v.text);
      return;
    case Kind::Array:
      if (v.items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, depth + 1);
        appendValue(out, v.items[i], depth + 1);
      }
      newline(out, depth);
      out += ']';
      return;
    case Kind::Object:
      if (v.members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      // Nested members go out in file order, duplicates included. Only the levels rebuilt by
      // objectOf, the top level and the server list, are sorted and free of duplicates.
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i > 0) out += ',';
        newline(out, depth + 1);
        appendLiteral(out, v.members[i].keyLiteral);
        out += ": ";
        appendValue(out, v.members[i].value, depth + 1);
      }
      newline(out, depth);
      out += '}';
      return;
  }
}

// An object of `map` in key order, the keys written afresh from their content.
ProjectMCPValue objectOf(const ProjectMCPMap& map) {
  ProjectMCPValue v;
  v.kind = Kind::Object;
  for (const auto& [key, value] : map) {
    std::string quoted;
    base::appendJsonString(quoted, key);
    // appendJsonString adds the surrounding quotes and appendLiteral will add them again, so they
    // are cut off here.
    v.members.push_back({key, quoted.substr(1, quoted.size() - 2), value});
  }
  return v;
}

// ---- Server checks -------------------------------------------------------

struct ProjectMCPServer {
  std::string command, url, type;
};

bool isTextOrNull(const ProjectMCPValue& v) {
  return v.kind == Kind::String || v.kind == Kind::Null;
}

// Reads the checked fields the way a record decoder matches member names:
// the exact name, else one equal under Unicode case folding (so "argſ" is
// "args"); null leaves a field as it was. False when a field has the wrong
// JSON type.
bool decodeServer(const ProjectMCPValue& def, ProjectMCPServer& out) {
  static constexpr std::string_view kFields[] = {"command", "url", "type",
                                                 "args",    "env", "headers"};
  for (const auto& m : def.members) {
    std::string_view field;
    for (std::string_view f : kFields) {
      if (m.key == f) field = f;
    }
    if (field.empty()) {
      for (std::string_view f : kFields) {
        if (base::equalFold(m.key, f)) {
          field = f;
          break;
        }
      }
    }
    // Unknown members are not checked, but they are not lost either, because the migration copies
    // the whole definition.
    if (field.empty()) continue;
    const ProjectMCPValue& v = m.value;
    if (field == "args") {
      if (v.kind == Kind::Null) continue;
      if (v.kind != Kind::Array) return false;
      // The elements are checked for type only; a null among them passes.
      for (const auto& item : v.items) {
        if (!isTextOrNull(item)) return false;
      }
    } else if (field == "env" || field == "headers") {
      if (v.kind == Kind::Null) continue;
      if (v.kind != Kind::Object) return false;
      for (const auto& item : v.members) {
        if (!isTextOrNull(item.value)) return false;
      }
    } else {
      if (!isTextOrNull(v)) return false;
      // Skipping null keeps an earlier value: {"url":"u","URL":null} still has the url "u".
      // Between two strings for one field, the later in the file wins.
      if (v.kind == Kind::Null) continue;
      std::string& slot = field == "command" ? out.command : (field == "url" ? out.url : out.type);
      slot = v.decoded;
    }
  }
  return true;
}

// Judges one definition by the rules of the tool that will read it, so the same definition can
// pass for one target and fail for the other. Transport names are compared exactly, capitals
// included.
Status validateServer(const ProjectMCPValue& def, std::string_view targetTool) {
  ProjectMCPServer s;
  if (!decodeServer(def, s)) return fail("invalid MCP command, URL or transport type");
  const bool isCommand = !s.command.empty();
  const bool isURL = !s.url.empty();
  // Equal flags mean both are set or neither is, and one test refuses both cases.
  if (isCommand == isURL) return fail("each MCP server must specify either command or url");
  if (isURL && s.type.empty() && targetTool == "claude-code") {
    return fail(
        "Claude Code requires an explicit type for URL servers; set http, sse or ws after "
        "checking the server transport");
  }
  // A command may leave out its type or say "stdio"; anything else names a transport that belongs
  // to a URL.
  if (isCommand && !s.type.empty() && s.type != "stdio") {
    return fail("command MCP server has incompatible transport type");
  }
  // Comes before the general list because it is narrower and has its own message. "ws" and
  // "streamable-http" stop here for Cursor but pass below for Claude Code.
  if (isURL && targetTool == "cursor" && !s.type.empty() && s.type != "http" && s.type != "sse") {
    return fail(
        "project migration to Cursor accepts only http, sse or URL-only definitions; other "
        "transport labels require review");
  }
  if (isURL && !s.type.empty() && s.type != "http" && s.type != "sse" && s.type != "ws" &&
      s.type != "streamable-http") {
    return fail("URL MCP server has unsupported transport type");
  }
  return {};
}

// ---- The project directory -----------------------------------------------

using UniqueFd = base::UniqueFd;

// A project directory opened once; every file operation goes through it, so
// paths stay inside it and no link on the way is followed.
struct ProjectRoot {
  UniqueFd fd;
};

// The lookup gives a clear message for a link or a plain file. The open repeats the demand through
// its flags, because the path can change between the two calls; ELOOP and ENOTDIR are therefore
// reported with the same words.
Result<ProjectRoot> openProjectMCPRoot(const std::string& path) {
  TRY_ASSIGN(base::FileInfo info, base::lstatPath(path));
  if (!info.exists) return std::unexpected(base::pathError("lstat", path, ENOENT));
  if (info.type != base::FileType::Directory) {
    return fail("expected a real project directory, not a file or symlink");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail("expected a real project directory, not a file or symlink");
    }
    return std::unexpected(base::pathError("open", path, errno));
  }
  return ProjectRoot{UniqueFd(fd)};
}

// The directory part of `rel` ("" or ".cursor") and its last element.
std::pair<std::string_view, std::string_view> splitRel(std::string_view rel) {
  // Example: ".mcp.json" has no slash and gives an empty directory and the whole name. The parts
  // are views into `rel`, which must outlive them. The openers pass the directory part on in one
  // piece, and O_NOFOLLOW covers just its last element, so `rel` should have at most one directory
  // level.
  const auto slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {{}, rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

// The directory holding `rel`, opened without following a link.
Result<UniqueFd> openParent(const ProjectRoot& root, std::string_view rel) {
  const auto [dir, base] = splitRel(rel);
  (void)base;
  // Opening "." gives a second descriptor for the project directory itself, so the caller owns the
  // result in both cases.
  const std::string d = dir.empty() ? std::string(".") : std::string(dir);
  const int fd =
      ::openat(root.fd.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::pathError("open", d, errno));
  return UniqueFd(fd);
}

// `mode` holds permission bits alone and is given to the file that replaces this one.
struct ProjectMCPFile {
  std::string content;
  mode_t mode = 0;
};

// `missing` lets the migration tell a target that is yet to be created from one that exists but
// can't be read, which must stop it.
struct ReadFailure {
  Error error;
  bool missing = false;  // the file or its directory does not exist
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The checked read of `rel` below the project: nothing on the way may be a
// link, the opened file must be the one looked up, have a single link, and
// keep its size and time while it is read.
std::expected<ProjectMCPFile, ReadFailure> readProjectMCP(const ProjectRoot& root,
                                                          std::string_view rel) {
  auto failure = [](Error e, bool missing = false) {
    return std::unexpected(ReadFailure{std::move(e), missing});
  };
  const auto [dir, name] = splitRel(rel);
  const std::string nameText(name);
  // Borrowed either from the root or from dirHandle, which is declared outside the branch so that
  // it stays open until the read is over.
  int dirFd = root.fd.get();
  UniqueFd dirHandle;
  if (!dir.empty()) {
    const std::string d(dir);
    struct stat st {};
    if (::fstatat(root.fd.get(), d.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return failure(base::pathError("lstat", d, errno), errno == ENOENT);
    }
    if (!S_ISDIR(st.st_mode)) {
      return failure(Error("MCP directory must not be a symlink or special file"));
    }
    dirHandle = UniqueFd(
        ::openat(root.fd.get(), d.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirHandle.get() < 0) return failure(base::pathError("open", d, errno), errno == ENOENT);
    dirFd = dirHandle.get();
  }

  struct stat looked {};
  if (::fstatat(dirFd, nameText.c_str(), &looked, AT_SYMLINK_NOFOLLOW) != 0) {
    return failure(base::pathError("lstat", rel, errno), errno == ENOENT);
  }
  if (!S_ISREG(looked.st_mode)) {
    return failure(Error("MCP config must be a regular file, not a symlink or special file"));
  }
  // O_NONBLOCK keeps the open from hanging should a FIFO have taken the file's place since the
  // lookup; for a regular file it changes nothing.
  UniqueFd file(::openat(dirFd, nameText.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  // Not marked missing even for ENOENT: the file was there a moment ago, so this is a change and
  // not a target yet to be created.
  if (file.get() < 0) return failure(base::pathError("open", rel, errno));

  struct stat opened {};
  // Device and inode together identify a file, so a mismatch means the name was pointed at another
  // one between lookup and open.
  if (::fstat(file.get(), &opened) != 0 || opened.st_dev != looked.st_dev ||
      opened.st_ino != looked.st_ino || !S_ISREG(opened.st_mode)) {
    return failure(Error("MCP file changed during inspection"));
  }
  if (opened.st_nlink != 1) return failure(Error("file must have exactly one hard link"));

  std::string content;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(base::pathError("read", rel, errno));
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }

  struct stat after {};
  // Compared with the lookup and not with the state at opening, so the check spans the whole time
  // from the first look to the last byte.
  if (::fstat(file.get(), &after) != 0 || after.st_size != looked.st_size ||
      !sameTime(after.st_mtim, looked.st_mtim)) {
    return failure(Error("MCP file changed during inspection"));
  }
  // The mask drops the file type and the setuid, setgid and sticky bits: 0100644 becomes 0644.
  return ProjectMCPFile{std::move(content), looked.st_mode & 0777};
}

// Creates `name` in `dirFd`, which must not exist yet, with exactly `mode`,
// writes `content`, flushes it to disk and closes it. A failure after the
// file was created removes it again.
Status writeProjectMCPExclusive(int dirFd, const std::string& name, std::string_view content,
                                mode_t mode) {
  // O_EXCL fails on a name that exists, a link included. The return below then removes nothing,
  // since the file is not the one created here.
  UniqueFd fd(
      ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(base::pathError("open", name, errno));
  // The umask must not narrow or widen what the target had.
  int err = ::fchmod(fd.get(), mode) == 0 ? 0 : errno;
  // `op` names the step tried last. Once `err` is set the later steps are skipped, so the message
  // names the one that failed.
  std::string_view op = "chmod";
  if (err == 0) {
    err = base::writeAll(fd.get(), content);
    op = "write";
  }
  if (err == 0) {
    // Syncing before the caller links or renames puts the content on disk before the final name
    // refers to it.
    err = ::fsync(fd.get()) == 0 ? 0 : errno;
    op = "sync";
  }
  // Closed by hand because the destructor has no way to report an error. A close error counts only
  // when nothing failed earlier.
  const int closeErr = fd.close();
  if (err == 0 && closeErr != 0) {
    err = closeErr;
    op = "close";
  }
  if (err != 0) {
    ::unlinkat(dirFd, name.c_str(), 0);
    return std::unexpected(base::pathError(op, name, err));
  }
  return {};
}

// "YYYYMMDDTHHMMSS.nnnnnnnnnZ" in UTC.
std::string stamp() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm t {};
  ::gmtime_r(&now.tv_sec, &t);
  // tm_mon counts from 0 and tm_year from 1900, hence the additions. The fields are padded, so 42
  // ns prints as 000000042 and names sort by time. Should two stamps be equal, the exclusive
  // create fails instead of overwriting.
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, now.tv_nsec);
}

// Removes the temporary file when the operation ends, however it ends,
// unless it was already renamed or removed.
class TempName {
 public:
  // The descriptor is borrowed, so the directory handle must outlive this object; the migration
  // declares it first for that reason. The object counts as live at once, before the file exists.
  TempName(int dirFd, std::string name) : dirFd_(dirFd), name_(std::move(name)) {}
  ~TempName() { remove(); }
  // A copy would remove the same name a second time.
  TempName(const TempName&) = delete;
  TempName& operator=(const TempName&) = delete;
  // Errors are ignored, as this runs from the destructor. Clearing the flag makes a second call
  // harmless.
  void remove() {
    if (live_) ::unlinkat(dirFd_, name_.c_str(), 0);
    live_ = false;
  }
  // To be called once the temporary name is gone or was never created here; otherwise the
  // destructor would unlink whatever holds that name by then.
  void released() { live_ = false; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  int dirFd_;
  std::string name_;
  bool live_ = true;
};

}  // namespace

// Relative to the project directory. An empty result means the tool has no project file known
// here; the migration checks its tool names before asking.
std::string_view projectMCPPath(std::string_view tool) {
  if (tool == layout::kCursorTool) return layout::kCursorProjectMcpFile;
  if (tool == "claude-code") return ".mcp.json";
  return {};
}

Result<ProjectMCPValue> parseProjectMCPValue(std::string_view text) {
  return RawParser(text).parseDocument();
}

Result<ProjectMCPConfig> decodeProjectMCP(std::string_view content) {
  auto doc = parseProjectMCPValue(content);
  // A syntax error and a value of the wrong kind give the same message, so the parser's offset is
  // not passed on.
  if (!doc || doc->kind != Kind::Object) return fail("expected a JSON object");
  ProjectMCPConfig out;
  out.top = membersOf(*doc);
  const auto servers = out.top.find("mcpServers");
  // The member must be there even when it is empty: "{}" is refused, while {"mcpServers":{}}
  // decodes to no servers.
  if (servers == out.top.end() || servers->second.kind != Kind::Object) {
    return fail("expected an mcpServers object");
  }
  // `top` still holds its own copy of this member, so whoever changes `servers` must put it back
  // before encoding.
  out.servers = membersOf(servers->second);
  for (const auto& [name, def] : out.servers) {
    if (def.kind != Kind::Object) return fail("each MCP server must be an object");
  }
  return out;
}

Status validateProjectMCPServers(const ProjectMCPMap& servers, std::string_view targetTool) {
  // Stops at the first bad definition. An empty map passes, so a caller that needs servers has to
  // check for that itself.
  for (const auto& [name, def] : servers) TRY(validateServer(def, targetTool));
  return {};
}

bool sameProjectMCPValue(const ProjectMCPValue& a, const ProjectMCPValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Null:
      return true;
    case Kind::Bool:
    case Kind::Number:
      return a.text == b.text;
    case Kind::String:
      return a.decoded == b.decoded;
    case Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!sameProjectMCPValue(a.items[i], b.items[i])) return false;
      }
      return true;
    case Kind::Object: {
      const ProjectMCPMap ma = membersOf(a), mb = membersOf(b);
      if (ma.size() != mb.size()) return false;
      // Both maps are ordered by key and have the same size, so walking them side by side pairs
      // equal names; the first differing name settles it.
      for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end(); ++ia, ++ib) {
        if (ia->first != ib->first || !sameProjectMCPValue(ia->second, ib->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// Text that doesn't parse is never the same as anything, not even an identical copy.
bool sameProjectMCPJSON(std::string_view a, std::string_view b) {
  auto va = parseProjectMCPValue(a);
  auto vb = parseProjectMCPValue(b);
  return va && vb && sameProjectMCPValue(*va, *vb);
}

// Writes `top` as it stands, in key order and with a final newline; the server list must have been
// put into it beforehand.
std::string encodeProjectMCP(const ProjectMCPMap& top) {
  std::string out;
  appendValue(out, objectOf(top), 0);
  out += '\n';
  return out;
}

// Up to the dry-run exit nothing is written, so a refusal before that point leaves both projects
// as they were. After it the order is fixed: directory, recheck, backup, temporary file, then link
// or rename, and at last a read-back.
Status migrateProjectMCP(std::string_view fromTool, std::string_view toTool, const std::string& src,
                         const std::string& dst, writer::WritePolicy policy, bool dryRun,
                         std::ostream& out) {
  if (!((fromTool == "cursor" && toTool == "claude-code") ||
        (fromTool == "claude-code" && toTool == "cursor"))) {
    return fail("--project-mcp supports only cursor and claude-code in opposite directions");
  }
  if (src.empty() || dst.empty()) {
    return fail("--project-mcp requires --src and --dst local project directories");
  }
  // Both directories stay open until the end. They may be one and the same, since the two tools
  // keep their files at different paths.
  auto source = openProjectMCPRoot(src);
  if (!source) return fail(source.error().wrap("source project"));
  auto target = openProjectMCPRoot(dst);
  if (!target) return fail(target.error().wrap("target project"));

  const std::string sourceRel(projectMCPPath(fromTool));
  const std::string targetRel(projectMCPPath(toTool));

  auto sourceFile = readProjectMCP(*source, sourceRel);
  if (!sourceFile) return fail(sourceFile.error().error.wrap("read source " + sourceRel));
  auto sourceConfig = decodeProjectMCP(sourceFile->content);
  if (!sourceConfig) return fail(sourceConfig.error().wrap("invalid source MCP configuration"));
  if (sourceConfig->servers.empty()) return fail("source MCP configuration has no servers");
  // Only the source's servers are held to the target tool's rules; definitions already in the
  // target are kept without this check.
  TRY(validateProjectMCPServers(sourceConfig->servers, toTool));

  std::optional<ProjectMCPFile> existing;
  ProjectMCPConfig merged;
  {
    auto targetFile = readProjectMCP(*target, targetRel);
    if (targetFile) {
      existing = std::move(*targetFile);
      auto decoded = decodeProjectMCP(existing->content);
      if (!decoded) return fail(decoded.error().wrap("invalid target MCP configuration"));
      merged = std::move(*decoded);
    } else if (!targetFile.error().missing) {
      return fail(targetFile.error().error.wrap("read target " + targetRel));
    }
  }

  for (const auto& [key, value] : sourceConfig->top) {
    if (key == "mcpServers") continue;
    const auto it = merged.top.find(key);
    // Differing metadata is refused under each policy, Overwrite included; that policy reaches
    // server definitions alone.
    if (it != merged.top.end() && !sameProjectMCPValue(it->second, value)) {
      return fail("source and target have conflicting top-level MCP metadata; no files changed");
    }
    merged.top.insert_or_assign(key, value);
  }

  int added = 0, replaced = 0;
  // Example: the source has a and b, the target a different b and also c. Overwrite adds a,
  // replaces b and keeps c, so both counts are 1. The other policies stop at b. An equal
  // definition counts as neither.
  for (const auto& [name, def] : sourceConfig->servers) {
    const auto it = merged.servers.find(name);
    if (it == merged.servers.end()) {
      merged.servers.emplace(name, def);
      ++added;
    } else if (!sameProjectMCPValue(it->second, def)) {
      if (policy != writer::WritePolicy::Overwrite) {
        return fail("MCP server conflict; merge keeps existing definitions; no files changed");
      }
      it->second = def;
      ++replaced;
    }
  }
  // Replaces the old list in `top`, or adds one when the target is new, so that the encoded text
  // carries the merged servers.
  merged.top.insert_or_assign("mcpServers", objectOf(merged.servers));
  const std::string content = encodeProjectMCP(merged.top);

  // Compares content, so a target that differs only in layout or member order is left alone.
  // Standing before the Strict check, it lets Strict succeed on a target that already has
  // everything.
  if (existing && sameProjectMCPJSON(existing->content, content)) {
    out << "Project MCP configuration unchanged: " << targetRel << "\n";
    return {};
  }
  if (existing && policy == writer::WritePolicy::Strict) {
    return fail("target MCP file exists; use --policy=merge to add non-conflicting definitions");
  }
  // Placed after the conflict checks so that a dry run refuses what a real run would refuse up to
  // this point.
  if (dryRun) {
    out << fmt::format("DRY RUN: project MCP {} -> {}; {} added, {} replaced; no files written\n",
                       sourceRel, targetRel, added, replaced);
    return {};
  }

  const auto [targetDir, targetName] = splitRel(targetRel);
  if (!targetDir.empty()) {
    const std::string d(targetDir);
    // An existing directory is fine and keeps its mode; whether it is a real directory and no link
    // is checked by the read that follows.
    if (::mkdirat(target->fd.get(), d.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(base::pathError("mkdir", d, errno));
    }
  }

  // Nothing may have changed since the target was read: the backup and the
  // replacement rest on that reading.
  {
    auto again = readProjectMCP(*target, targetRel);
    // An existing target must still be readable with identical bytes; a new one must still be
    // missing, and any other read error counts as a change.
    const bool changed = existing ? (!again || again->content != existing->content)
                                  : (again || !again.error().missing);
    if (changed)
      return fail("target MCP file changed during preparation; no configuration written");
  }
  TRY_ASSIGN(UniqueFd dirFd, openParent(*target, targetRel));
  const std::string name(targetName);

  if (existing) {
    // Holds the bytes as first read, with mode 0600 whatever the original had. It is saved before
    // the replacement starts and stays even if a later step fails.
    const std::string backup = name + ".ostrivel-backup-" + stamp();
    if (auto b = writeProjectMCPExclusive(dirFd.get(), backup, existing->content, 0600); !b) {
      return fail(b.error().wrap("save original MCP backup"));
    }
    const std::string backupRel =
        targetDir.empty() ? backup : std::string(targetDir) + "/" + backup;
    out << "Original MCP file saved: " << backupRel << "\n";
  }

  // Made in the target's own directory because neither a link nor a rename can cross file systems.
  TempName temp(dirFd.get(), name + ".ostrivel-tmp-" + stamp());
  // A replacement takes over the old file's permissions; a new file gets 0600.
  if (auto w = writeProjectMCPExclusive(dirFd.get(), temp.name(), content,
                                        existing ? existing->mode : 0600);
      !w) {
    temp.released();  // a failed exclusive write leaves no file of ours
    return w;
  }

  if (!existing) {
    // Linking never replaces a file that appeared in the meantime.
    if (::linkat(dirFd.get(), temp.name().c_str(), dirFd.get(), name.c_str(), 0) != 0) {
      return std::unexpected(base::pathError("link", targetRel, errno));
    }
    // The temporary name goes before the read-back, which accepts a single
    // link only.
    if (::unlinkat(dirFd.get(), temp.name().c_str(), 0) != 0) {
      // The name is still marked live on this return, as on the failed link above, so the
      // destructor tries to remove it.
      return std::unexpected(base::pathError("remove", temp.name(), errno));
    }
    temp.released();
  } else {
    // Checked again because writing the backup and the temporary file took time; the old content
    // must still be the one that was backed up and merged.
    auto again = readProjectMCP(*target, targetRel);
    if (!again || again->content != existing->content) {
      return fail("target MCP file changed before replacement; original config retained");
    }
    // The rename swaps the file in one step, so a reader sees the old or the new content and not a
    // partly written one.
    if (::renameat(dirFd.get(), temp.name().c_str(), dirFd.get(), name.c_str()) != 0) {
      return std::unexpected(base::pathError("rename", targetRel, errno));
    }
    temp.released();
  }

  // The same checked read is used, so the result must also be a regular file with one link. A
  // mismatch is reported but not rolled back: the new file and any backup stay where they are.
  auto written = readProjectMCP(*target, targetRel);
  if (!written || written->content != content)
    return fail("target MCP write could not be verified");

  out << fmt::format(
      "Project MCP configuration written: {}; {} added, {} replaced. Server connections and "
      "script paths were not tested.\n",
      targetRel, added, replaced);
  return {};
}

}  // namespace ostrivel::cli
