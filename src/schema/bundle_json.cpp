/*
 * Turns a Bundle into JSON text and a parsed JSON document back into a Bundle. Encoding walks the
 * records in a fixed order through a JsonWriter, either into one string or into a sink that is
 * handed on between items, and an Output record carries the sink and the corrections to the
 * session statistics along the way. Sessions are therefore written before the statistics that
 * describe them. Decoding runs the matching read functions over one Decoder, which moves strings
 * out of the document and keeps the path of keys for error messages. Both directions stop at the
 * first failure and return it.
 */
#include "schema/bundle_json.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/base64.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/text_sink.hpp"

namespace ostrivel::schema {

namespace {

using base::JsonWriter;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Encoding

// Where an encoding goes beyond the writer: the sink whose buffer the writer
// fills, handed on between items (none when the text is built whole), and
// what the session files streamed from disk changed in the statistics.
struct Output {
  // Borrowed, so it has to outlive the encoding. Null means the text is built whole, and then
  // flush() succeeds without doing anything.
  base::TextSink* sink = nullptr;
  bool streamed = false;  // whether any session file was
  // Sum over the streamed files of bytes written minus bytes counted earlier, so it goes negative
  // when files shrank. It is added to the recorded total once the sessions are out.
  std::int64_t bytesChange = 0;
  std::int64_t linesChange = 0;
  // Allocated by the first session file that is streamed and reused for the later ones, so a
  // bundle without such files pays nothing for it.
  std::unique_ptr<char[]> readBuffer;

  // Called between items and between pieces of a streamed file. A failure of the sink comes back
  // here and ends the encoding through TRY in the callers.
  Status flush() { return sink == nullptr ? Status{} : sink->flushIfFull(); }
};

// An empty string and a missing member mean the same to the reader, which leaves the field
// untouched when the key is absent, so leaving it out loses nothing.
void optString(JsonWriter& w, std::string_view key, const std::string& s) {
  if (!s.empty()) w.stringMember(key, s);
}

void optStrings(JsonWriter& w, std::string_view key, const std::vector<std::string>& list) {
  if (list.empty()) return;
  w.key(key);
  w.beginArray();
  for (const auto& s : list) w.string(s);
  w.endArray();
}

// The entries come out in key order, since std::map is sorted, so equal maps give equal text.
void optStringMap(JsonWriter& w, std::string_view key,
                  const std::map<std::string, std::string>& m) {
  if (m.empty()) return;
  w.key(key);
  w.beginObject();
  for (const auto& [k, v] : m) w.stringMember(k, v);
  w.endObject();
}

// A scalar as its string (the reference to the description as the text of
// `description`), a map or a list as its JSON.
Status optFrontmatter(JsonWriter& w, std::string_view key, const FrontmatterMap& m,
                      const std::string& description) {
  if (m.empty()) return {};
  w.key(key);
  w.beginObject();
  for (const auto& [k, v] : m) {
    // A scalar goes out as a JSON string even if it looks like a number. The reader relies on this
    // split: it accepts strings, maps and lists here and refuses a bare number or boolean.
    if (!v.isCollection()) {
      // A value marked IsDescription takes the description passed in, not its own Text, so a
      // changed description shows in both places of the record.
      w.stringMember(k, v.IsDescription ? description : v.Text);
      continue;
    }
    w.key(k);
    if (Status s = base::encodeJsonValue(w, v.Yaml); !s) {
      return fail(s.error().wrap(fmt::format("json: encoding {}.{}", key, k)));
    }
  }
  w.endObject();
  return {};
}

void optIntegerMap(JsonWriter& w, std::string_view key,
                   const std::map<std::string, std::int64_t>& m) {
  if (m.empty()) return;
  w.key(key);
  w.beginObject();
  for (const auto& [k, v] : m) w.integerMember(k, v);
  w.endObject();
}

Status optFloat(JsonWriter& w, std::string_view key, double x) {
  // Zero stands for "not given" and is left out. NaN compares unequal to zero, so it goes on to
  // the writer and is reported as an error instead of being dropped.
  if (x == 0) return {};
  w.key(key);
  if (Status s = w.number(x); !s)
    return fail(s.error().wrap(fmt::format("json: encoding {}", key)));
  return {};
}

Status optGeneric(JsonWriter& w, std::string_view key, const JsonValue& v) {
  // Null, {} and [] are left out, while a scalar such as false or 0 is still written. The
  // is_structured() test matters because empty() on a scalar would answer a different question.
  if (v.is_null() || (v.is_structured() && v.empty())) return {};
  w.key(key);
  if (Status s = base::encodeJsonValue(w, v); !s) {
    return fail(s.error().wrap(fmt::format("json: encoding {}", key)));
  }
  return {};
}

Status timeMember(JsonWriter& w, std::string_view key, const base::Time& t) {
  // The time is formatted before the key is written, so a time that cannot be formatted leaves no
  // key without a value behind.
  auto text = base::formatRFC3339(t);
  if (!text) return fail(text.error().wrap(fmt::format("json: encoding {}", key)));
  w.stringMember(key, *text);
  return {};
}

// A list member: null when never filled (`List`), else its items.
template <class T, class F>
Status listMember(JsonWriter& w, Output& out, std::string_view key, const List<T>& list,
                  F&& item) {
  w.key(key);
  // The difference between null and [] survives a round trip: Decoder::list leaves the list
  // unfilled for null and fills it for [].
  if (list.isNull()) {
    w.null();
    return {};
  }
  w.beginArray();
  for (const auto& v : list) {
    TRY(item(w, v));
    // Handing on after each item keeps a long list from piling up in the sink's buffer. An item
    // that writes through its own Output, as a skill does for its files, reaches this point as one
    // piece.
    TRY(out.flush());
  }
  w.endArray();
  return {};
}

// A list member left out when empty.
template <class T, class F>
Status optListMember(JsonWriter& w, Output& out, std::string_view key, const std::vector<T>& list,
                     F&& item) {
  // Here an empty list and an absent one are not told apart, unlike in listMember, so the plain
  // vector is enough.
  if (list.empty()) return {};
  w.key(key);
  w.beginArray();
  for (const auto& v : list) {
    TRY(item(w, v));
    TRY(out.flush());
  }
  w.endArray();
  return {};
}

// Members written with stringMember appear even when empty, those written with optString vanish
// when empty. The same split holds in the record writers below, so moving a member from one to the
// other changes the text of existing bundles.
Status writeInstruction(JsonWriter& w, const Instruction& v) {
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("scope", v.Scope);
  optString(w, "title", v.Title);
  w.stringMember("body", v.Body);
  w.stringMember("source", v.Source);
  w.endObject();
  return {};
}

// A body a reader left on disk (migrate's bundles, never encoded) is refused
// rather than written as an empty one.
template <class T>
Status bodyHeld(const T& v) {
  // An empty BodyPath means the body is held in memory. Each writer that uses this check makes it
  // before beginObject, so a refused record adds no text of its own.
  if (v.BodyPath.empty()) return {};
  return fail("json: encoding body: the body of " + v.ID + " was left in " + v.BodyPath +
              " and not loaded");
}

Status writeMemory(JsonWriter& w, const Memory& v) {
  TRY(bodyHeld(v));
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  optString(w, "description", v.Description);
  w.stringMember("type", v.Type);
  w.stringMember("body", v.Body);
  optStrings(w, "tags", v.Tags);
  TRY(optFloat(w, "confidence", v.Confidence));
  optString(w, "source", v.Source);
  w.endObject();
  return {};
}

// The bytes of a carried file. A JSON text holds characters only, so bytes
// that are not valid UTF-8 (fonts, images, archives) go into
// "content_base64", with "content" left empty; valid UTF-8, a NUL included,
// stays plain text, so such records keep their form byte for byte.
void contentMembers(JsonWriter& w, const std::string& content) {
  // The choice depends on the bytes alone, not on the file name or mode. The reader needs no flag
  // for it either, as the presence of "content_base64" tells it which form was used.
  if (base::isValidUtf8(content)) {
    w.stringMember("content", content);
    return;
  }
  // The empty "content" has to stay empty: Decoder::content refuses a record whose "content" holds
  // text beside a "content_base64" string.
  w.stringMember("content", "");
  w.key("content_base64");
  std::string quoted;
  // Base64 turns each started group of 3 bytes into 4 characters, and 2 more are for the quotes.
  // For 5 bytes this is (5 + 2) / 3 * 4 + 2 = 10, so the string is filled without growing.
  quoted.reserve((content.size() + 2) / 3 * 4 + 2);
  quoted.push_back('"');
  base::appendBase64(quoted, content);
  quoted.push_back('"');
  // The Base64 alphabet has no character that JSON must escape, so the quoted text can go out raw
  // and skip the escaping pass over what may be a large file.
  w.raw(quoted);
}

Status writeFile(JsonWriter& w, const SkillFile& v) {
  // Bytes a reader left on disk are read here, one file at a time; a file
  // that has gone fails the encoding rather than giving an empty content.
  std::string loaded;
  // A set ContentPath takes precedence over Content. The read happens before beginObject, so a
  // failure adds nothing of this record to the text.
  if (!v.ContentPath.empty()) {
    TRY_ASSIGN(auto content, base::readRegularFile(v.ContentPath));
    if (!content) return fail("read " + v.ContentPath + ": not a regular file");
    loaded = std::move(content->data);
  }
  w.beginObject();
  w.stringMember("path", v.Path);
  // Both sources pass through the same UTF-8 test, so a file gives the same members whether its
  // bytes were held in memory or read just now. The conditional yields a reference, not a copy,
  // which is why `loaded` lives in the outer scope.
  contentMembers(w, v.ContentPath.empty() ? v.Content : loaded);
  optString(w, "mode", v.Mode);
  w.endObject();
  return {};
}

Status writeSkill(JsonWriter& w, const Skill& v) {
  TRY(bodyHeld(v));
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  w.stringMember("description", v.Description);
  w.stringMember("body", v.Body);
  TRY(optFrontmatter(w, "frontmatter", v.Frontmatter, v.Description));
  // With no sink set, the flushes inside optListMember do nothing. The skill then stays in the
  // writer's buffer until the list that holds it hands it on.
  Output whole;  // a skill's files are flushed with the skill
  TRY(optListMember(w, whole, "files", v.Files, writeFile));
  TRY(optFloat(w, "confidence", v.Confidence));
  optString(w, "source", v.Source);
  w.endObject();
  return {};
}

Status writeCommand(JsonWriter& w, const Command& v) {
  TRY(bodyHeld(v));
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  w.stringMember("body", v.Body);
  optStrings(w, "tools", v.Tools);
  w.endObject();
  return {};
}

Status writeAgent(JsonWriter& w, const Agent& v) {
  TRY(bodyHeld(v));
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  w.stringMember("description", v.Description);
  optString(w, "model", v.Model);
  optStrings(w, "tools", v.Tools);
  // The agent's text goes out under "system_prompt" and there is no "body" member. The check on
  // BodyPath above still applies, so an agent left on disk is refused too.
  w.stringMember("system_prompt", v.SystemPrompt);
  w.endObject();
  return {};
}

Status writeAgentMemory(JsonWriter& w, const AgentMemory& v) {
  w.beginObject();
  w.stringMember("id", v.ID);
  optString(w, "agent", v.Agent);
  w.stringMember("path", v.Path);
  // Content is taken from memory here, with no path to load from, but it follows the same text or
  // Base64 rule as a skill's file.
  contentMembers(w, v.Content);
  optString(w, "mode", v.Mode);
  optString(w, "source", v.Source);
  w.endObject();
  return {};
}

Status writePlugin(JsonWriter& w, const Plugin& v) {
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  optString(w, "marketplace", v.Marketplace);
  optString(w, "description", v.Description);
  optString(w, "version", v.Version);
  // Written also when false, so a disabled plugin is stated as such and does not depend on the
  // default of the reading side.
  w.boolMember("enabled", v.Enabled);
  TRY(optGeneric(w, "manifest", v.Manifest));
  Output whole;  // a plugin's files are flushed with the plugin
  TRY(optListMember(w, whole, "files", v.Files, writeFile));
  w.endObject();
  return {};
}

Status writeHook(JsonWriter& w, const Hook& v) {
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  w.stringMember("event", v.Event);
  w.stringMember("language", v.Language);
  w.stringMember("body", v.Body);
  optString(w, "matcher", v.Matcher);
  w.boolMember("kestrove", v.Kestrove);
  w.endObject();
  return {};
}

Status writeMCPServer(JsonWriter& w, const MCPServer& v) {
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("name", v.Name);
  // Command and URL are each left out when empty, so a server given by one of them does not carry
  // an empty value for the other.
  optString(w, "command", v.Command);
  optStrings(w, "args", v.Args);
  optString(w, "url", v.URL);
  optStringMap(w, "env", v.Env);
  optString(w, "type", v.Type);
  w.endObject();
  return {};
}

// Bytes read from a session file at a time.
constexpr std::size_t kSessionReadPiece = 128 * 1024;

// Streams the first `v.Bytes` bytes of `v.ContentPath` into the string value
// the writer has begun, handing the sink's buffer on as it fills. A file that
// grew since it was counted is cut there; one that shrank gives what it still
// holds. `bytes` and `lines` get what was written.
Status streamSessionFile(JsonWriter& w, Output& out, const SessionArtifact& v,
                         std::int64_t& bytes, std::int64_t& lines) {
  TRY_ASSIGN(const int fd, base::openRegularFile(v.ContentPath));
  // Closes the descriptor on each way out, including the early returns for a failed read or a
  // failed flush.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The buffer belongs to the Output and not to this call, so a bundle with thousands of session
  // files allocates it once.
  if (!out.readBuffer) out.readBuffer = std::make_unique<char[]>(kSessionReadPiece);
  char* buf = out.readBuffer.get();
  base::JsonStringStream text = w.stringStream();
  // Starts as a line feed so that a file with no bytes counts as 0 lines and not as 1.
  char last = '\n';
  bytes = 0;
  // The limit is the size recorded earlier, not the present end of the file. A recorded size of
  // 300000 bytes is asked for as 131072, 131072 and 37856 if each read is filled; a short read
  // just leads to more rounds.
  while (bytes < v.Bytes) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(v.Bytes - bytes, kSessionReadPiece));
    const ssize_t got = ::read(fd, buf, want);
    if (got < 0) {
      // A signal that interrupts the read before any byte arrived is no error, so the same range
      // is asked for again.
      if (errno == EINTR) continue;
      return fail(base::pathError("read", v.ContentPath, errno));
    }
    // End of file before the recorded size: the file shrank. The loop ends normally and `bytes`
    // holds the smaller count.
    if (got == 0) break;
    const std::string_view piece(buf, static_cast<std::size_t>(got));
    // `got` is above zero at this point, so the piece is not empty and back() is valid. The last
    // byte over all pieces decides below whether an unfinished line has to be counted.
    last = piece.back();
    bytes += got;
    text.append(piece);
    // Handing on in the middle of the string value is what keeps a large file from collecting in
    // memory. The sink may therefore already have received part of this record when a later read
    // fails.
    TRY(out.flush());
  }
  // Closes the string value, so it has to come before the next member is written. For the count
  // that follows, "a\nb" has one line feed and gives 2 lines, while "a\nb\n" has two and also
  // gives 2.
  text.finish();
  // As countLines: a last line without a line feed counts too.
  lines = last == '\n' ? text.lineFeeds() : text.lineFeeds() + 1;
  return {};
}

Status writeSessionArtifact(JsonWriter& w, Output& out, const SessionArtifact& v) {
  // Bytes left on disk go out only through a sink; in a text built whole
  // they would go out as an empty content.
  if (!v.ContentPath.empty() && out.sink == nullptr) {
    return fail("json: encoding content: bytes of " + v.ContentPath + " not loaded");
  }
  w.beginObject();
  w.stringMember("id", v.ID);
  w.stringMember("kind", v.Kind);
  w.stringMember("source_path", v.SourcePath);
  w.stringMember("relative_path", v.RelativePath);
  // The recorded counts are the starting values. They stay as they are for content held in memory
  // and are replaced by the measured ones when the file is streamed.
  std::int64_t bytes = v.Bytes;
  std::int64_t lines = v.Lines;
  // The content goes before "bytes" and "lines" because the true counts are known only once the
  // file has been streamed.
  w.key("content");
  if (v.ContentPath.empty()) {
    w.string(v.Content);
  } else {
    TRY(streamSessionFile(w, out, v, bytes, lines));
    // A count not taken (-1) adds nothing to the statistics.
    out.streamed = true;
    // A file counted at 1000 bytes that now gives 900 adds -100. With a recorded count of -1 the
    // maximum makes the base 0, so the whole measured count is added; for lines, -1 recorded and
    // 12 found adds 12.
    out.bytesChange += bytes - std::max<std::int64_t>(v.Bytes, 0);
    out.linesChange += lines - std::max<std::int64_t>(v.Lines, 0);
  }
  w.integerMember("bytes", bytes);
  if (lines != 0) w.integerMember("lines", lines);
  TRY(timeMember(w, "mod_time", v.ModTime));
  w.endObject();
  return {};
}

Status writeBundle(JsonWriter& w, Output& out, const Bundle& b) {
  // The order of the members here is the order in the text. The source, identity, user, settings
  // and analytics objects are always present, if need be as {}, whereas the members inside them
  // may be left out.
  w.beginObject();
  w.stringMember("schema_version", b.SchemaVersion);
  TRY(timeMember(w, "exported_at", b.ExportedAt));

  w.key("source");
  w.beginObject();
  w.stringMember("tool", b.Source.Tool);
  optString(w, "version", b.Source.Version);
  w.stringMember("root", b.Source.Root);
  w.boolMember("read_only", b.Source.ReadOnly);
  w.endObject();

  w.key("identity");
  w.beginObject();
  optString(w, "name", b.Identity.Name);
  optString(w, "role", b.Identity.Role);
  optString(w, "voice", b.Identity.Voice);
  optString(w, "mission", b.Identity.Mission);
  optStrings(w, "principles", b.Identity.Principles);
  w.endObject();

  w.key("user");
  w.beginObject();
  optString(w, "name", b.User.Name);
  optString(w, "email", b.User.Email);
  optString(w, "role", b.User.Role);
  optStrings(w, "preferences", b.User.Preferences);
  optString(w, "voice", b.User.Voice);
  w.endObject();

  TRY(listMember(w, out, "instructions", b.Instructions, writeInstruction));
  TRY(listMember(w, out, "memories", b.Memories, writeMemory));
  TRY(listMember(w, out, "skills", b.Skills, writeSkill));
  TRY(listMember(w, out, "commands", b.Commands, writeCommand));
  TRY(listMember(w, out, "agents", b.Agents, writeAgent));
  TRY(optListMember(w, out, "agent_memories", b.AgentMemories, writeAgentMemory));
  TRY(optListMember(w, out, "plugins", b.Plugins, writePlugin));
  TRY(listMember(w, out, "hooks", b.Hooks, writeHook));
  TRY(listMember(w, out, "mcp_servers", b.MCPServers, writeMCPServer));

  w.key("settings");
  w.beginObject();
  optString(w, "default_model", b.Settings.DefaultModel);
  optString(w, "theme", b.Settings.Theme);
  TRY(optGeneric(w, "permissions", b.Settings.Permissions));
  TRY(optGeneric(w, "raw", b.Settings.Raw));
  w.endObject();

  w.key("analytics");
  w.beginObject();
  // The lambda passes the outer Output on to the session writer, which needs the sink to stream
  // files and the change fields to record what it wrote. The other item writers take just the
  // writer and the record.
  TRY(optListMember(w, out, "sessions", b.Analytics.Sessions,
                    [&](JsonWriter& jw, const SessionArtifact& a) {
                      return writeSessionArtifact(jw, out, a);
                    }));
  const SessionStats& st = b.Analytics.SessionStats;
  w.key("session_stats");
  w.beginObject();
  w.integerMember("files", st.Files);
  // The statistics describe the files as they went into the bundle.
  const auto counted = [&](std::int64_t n) {
    // A total of -1 must not be used as a base for corrections: with 12 streamed lines it would
    // give 11 where 12 is right. When nothing was streamed the total goes out as it is held.
    return out.streamed ? std::max<std::int64_t>(n, 0) : n;
  };
  w.integerMember("bytes", counted(st.Bytes) + out.bytesChange);
  // Tested after the correction, so the member is left out when the streamed files bring the total
  // to zero.
  if (const std::int64_t lines = counted(st.Lines) + out.linesChange; lines != 0) {
    w.integerMember("lines", lines);
  }
  optIntegerMap(w, "by_kind", st.ByKind);
  optIntegerMap(w, "by_extension", st.ByExtension);
  TRY(timeMember(w, "earliest", st.Earliest));
  TRY(timeMember(w, "latest", st.Latest));
  w.endObject();
  w.endObject();

  optStrings(w, "warnings", b.Warnings);
  w.endObject();
  return {};
}

// Fails as `writeBundle` would for a value that cannot be encoded (a time out
// of range, a non-finite number), with the same error in the same order, but
// before any text exists: a bundle streamed into a pipe then leaves nothing
// half written there either.
Status checkEncodable(const Bundle& b) {
  std::string scratch;
  JsonWriter w(scratch, false);
  // The members checked below need an enclosing object to be written into. It is never closed,
  // since the text is thrown away.
  w.beginObject();
  // Each member is encoded alone and dropped.
  const auto check = [&](Status s) {
    scratch.clear();
    return s;
  };
  TRY(check(timeMember(w, "exported_at", b.ExportedAt)));
  for (const auto& v : b.Memories) {
    // Reports a body left on disk before any output, where writeMemory would find it only after
    // earlier parts may have gone to the sink.
    TRY(bodyHeld(v));
    TRY(check(optFloat(w, "confidence", v.Confidence)));
  }
  for (const auto& v : b.Commands) TRY(bodyHeld(v));
  for (const auto& v : b.Skills) {
    TRY(bodyHeld(v));
    TRY(check(optFloat(w, "confidence", v.Confidence)));
  }
  for (const auto& v : b.Agents) TRY(bodyHeld(v));
  for (const auto& v : b.Plugins) TRY(check(optGeneric(w, "manifest", v.Manifest)));
  TRY(check(optGeneric(w, "permissions", b.Settings.Permissions)));
  TRY(check(optGeneric(w, "raw", b.Settings.Raw)));
  for (const auto& v : b.Analytics.Sessions) TRY(check(timeMember(w, "mod_time", v.ModTime)));
  TRY(check(timeMember(w, "earliest", b.Analytics.SessionStats.Earliest)));
  TRY(check(timeMember(w, "latest", b.Analytics.SessionStats.Latest)));
  return {};
}

// A lower bound on the encoded size: the large texts the bundle carries, so
// the output grows at most a few times instead of doubling from empty.
std::size_t estimateSize(const Bundle& b) {
  // Covers the fixed members and punctuation of a small bundle. The additions per record do the
  // same for keys and short fields, and need not be exact, since the string can still grow.
  std::size_t n = 4096;
  for (const auto& v : b.Instructions) n += v.Body.size() + 128;
  for (const auto& v : b.Memories) n += v.Body.size() + 128;
  for (const auto& v : b.Skills) {
    n += v.Body.size() + 128;
    for (const auto& f : v.Files) {
      // A file is either held in Content or still on disk with its size in ContentBytes, and both
      // are added. The maximum turns a negative size into 0, which would otherwise become a huge
      // unsigned number.
      n += f.Content.size() + static_cast<std::size_t>(std::max<std::int64_t>(f.ContentBytes, 0)) +
           64;
    }
  }
  for (const auto& v : b.Commands) n += v.Body.size() + 64;
  for (const auto& v : b.Agents) n += v.SystemPrompt.size() + 128;
  for (const auto& v : b.AgentMemories) n += v.Content.size() + 128;
  for (const auto& v : b.Plugins) {
    n += 256;
    for (const auto& f : v.Files) n += f.Content.size() + 64;
  }
  for (const auto& v : b.Hooks) n += v.Body.size() + 128;
  // Counts just the content held in memory. That is enough for encodeBundle, the one caller,
  // because a session still on disk is refused when there is no sink.
  for (const auto& v : b.Analytics.Sessions) n += v.Content.size() + 256;
  // Escapes make the text longer than its content (session logs are JSON
  // lines full of quotes). Reserving room that is never touched costs no
  // memory, while growing a buffer of hundreds of megabytes copies it.
  return n + n / 4;
}

// ---------------------------------------------------------------------------
// Decoding

// Walks the parsed document, moving strings into the bundle. `path` holds the
// JSON keys of the field being decoded, for messages.
class Decoder {
 public:
  // Decodes member `key` of `obj` (when present) with `decode`.
  template <class F>
  Status field(json& obj, std::string_view key, F&& decode) {
    // An absent key is no error and leaves the target at its default. This is what lets the
    // writers leave out empty members.
    json* m = base::findMember(obj, key);
    if (m == nullptr) return {};
    // The key is pushed before and popped after decoding, also on failure, so the path is
    // balanced. Error messages must be built inside `decode`, as the path is already shortened
    // when the Status comes back.
    path_.push_back(key);
    Status s = decode(*m);
    path_.pop_back();
    return s;
  }

  // An empty path means the document itself has the wrong type, such as a list where the bundle
  // object is expected, and then the message names no field.
  [[nodiscard]] std::unexpected<Error> typeError(const json& got, std::string_view expected) const {
    if (path_.empty()) {
      return fail(fmt::format("json: cannot unmarshal {} into bundle of type {}",
                              base::jsonTypeName(got), expected));
    }
    return fail(fmt::format("json: cannot unmarshal {} into bundle field {} of type {}",
                            base::jsonTypeName(got), pathText(), expected));
  }

  // Joins the keys with dots, for example "skills.files.path". List positions and map keys are not
  // pushed, so the text tells which field is wrong but not in which item.
  [[nodiscard]] std::string pathText() const { return fmt::format("{}", fmt::join(path_, ".")); }

  Status text(json& v, std::string& out) {
    // As in the other decoders here, null counts as absent and leaves `out` unchanged.
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, "text");
    // Moves the string out instead of copying it, so large bodies are not held twice. The document
    // is used up by this, and a member must not be read a second time.
    out = std::move(v.get_ref<std::string&>());
    return {};
  }

  Status boolean(json& v, bool& out) {
    if (v.is_null()) return {};
    if (!v.is_boolean()) return typeError(v, "boolean");
    out = v.get<bool>();
    return {};
  }

  // An integer written without fraction or exponent, within 64 bits.
  Status integer(json& v, std::int64_t& out) {
    if (v.is_null()) return {};
    // The parser holds non-negative integers as unsigned, so this branch handles the usual case.
    // 9223372036854775807 passes and 9223372036854775808 is refused, as the cast would wrap it to
    // a negative number.
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return typeError(v, "integer");
      }
      out = static_cast<std::int64_t>(u);
      return {};
    }
    // Reached by negative integers, which pass, and by all other types. A number such as 1.0 is
    // held as floating point and is refused.
    if (!v.is_number_integer()) return typeError(v, "integer");
    out = v.get<std::int64_t>();
    return {};
  }

  // A file's bytes: "content", or the base64 of "content_base64" when that is
  // present, which then requires an empty "content" (a record with both would
  // leave it open which bytes are the file's).
  Status content(json& o, std::string& out) {
    // "content" has to be read first, because the test on `out` below relies on it to find a
    // record that gives both.
    TRY(text(o, "content", out));
    return field(o, "content_base64", [&](json& v) -> Status {
      if (v.is_null()) return {};
      if (!v.is_string()) return typeError(v, "text");
      if (!out.empty()) {
        return fail(
            fmt::format("json: bundle field {}: given beside a non-empty content", pathText()));
      }
      auto bytes = base::decodeBase64(v.get_ref<const std::string&>());
      if (!bytes) return fail(bytes.error().wrap(fmt::format("json: bundle field {}", pathText())));
      out = std::move(*bytes);
      return {};
    });
  }

  Status floating(json& v, double& out) {
    if (v.is_null()) return {};
    // Integers are accepted too, so a confidence written as 1 reads as 1.0.
    if (!v.is_number()) return typeError(v, "number");
    out = v.get<double>();
    return {};
  }

  Status time(json& v, base::Time& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, "time");
    auto t = base::parseRFC3339(v.get_ref<const std::string&>());
    if (!t) return fail(t.error().wrap(fmt::format("json: bundle field {}", pathText())));
    out = *t;
    return {};
  }

  Status strings(json& v, std::vector<std::string>& out) {
    return array(v, out, [this](json& e, std::string& s) { return text(e, s); });
  }

  Status stringMap(json& v, std::map<std::string, std::string>& out) {
    return map(v, out, [this](json& e, std::string& s) { return text(e, s); });
  }

  // A scalar's string, or a map or a list kept as its JSON (numbers as
  // doubles, as in `generic`).
  Status frontmatter(json& v, FrontmatterMap& out) {
    return map(v, out, [this](json& e, FrontmatterValue& value) -> Status {
      // Text takes the scalars: a string is moved in, null leaves an empty text, and a number or
      // boolean gives a type error.
      if (!e.is_structured()) return text(e, value.Text);
      // `generic` accepts objects only, so the value is wrapped under a helper key and taken out
      // again afterwards. A list [1, "a"] travels as {"v": [1, "a"]} and ends up as [1.0, "a"].
      json wrapped = json::object();
      wrapped["v"] = std::move(e);
      JsonValue held;
      TRY(generic(wrapped, held));
      value.Yaml = std::move(held["v"]);
      return {};
    });
  }

  Status integerMap(json& v, std::map<std::string, std::int64_t>& out) {
    return map(v, out, [this](json& e, std::int64_t& n) { return integer(e, n); });
  }

  // A generic JSON object; its numbers become doubles, as everywhere else
  // the program holds such values.
  Status generic(json& v, JsonValue& out) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "JSON object");
    // An explicit stack replaces recursion, so deep nesting uses heap memory and not the call
    // stack. The pointers stay valid because the loop replaces scalars in place and adds or
    // removes no elements.
    std::vector<json*> stack{&v};
    while (!stack.empty()) {
      json* cur = stack.back();
      stack.pop_back();
      for (json& child : *cur) {
        if (child.is_structured()) {
          stack.push_back(&child);
        } else if (child.is_number_integer()) {
          // is_number_integer() covers signed and unsigned values. Beyond 2^53 the double may
          // differ from what was written: 9007199254740993 becomes 9007199254740992.
          child = child.get<double>();
        }
      }
    }
    out = std::move(v);
    return {};
  }

  // An array into a vector; null leaves `out` as it is.
  template <class T, class F>
  Status array(json& v, std::vector<T>& out, F&& element) {
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, "list");
    auto& items = v.get_ref<json::array_t&>();
    out.reserve(items.size());
    // The element is created first and filled afterwards, so a null item keeps its place as a
    // default value: ["a", null] gives "a" and an empty string. On failure `out` is left partly
    // filled.
    for (json& e : items) TRY(element(e, out.emplace_back()));
    return {};
  }

  // An array into a `List`: null keeps it unfilled, [] fills it empty.
  template <class T, class F>
  Status list(json& v, List<T>& out, F&& element) {
    // Null has to be caught before items() is called below, since asking for the items is what
    // fills the list. The type is checked here for the same reason.
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, "list");
    return array(v, out.items(), std::forward<F>(element));
  }

  // The entry is created before its value is decoded, so a key with null stays in the map with a
  // default value: {"A": null} gives an empty string under A, or 0 in a map of integers.
  template <class T, class F>
  Status map(json& v, std::map<std::string, T>& out, F&& element) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "map");
    for (auto& [k, e] : v.get_ref<json::object_t&>()) TRY(element(e, out[k]));
    return {};
  }

  // A record: `fields` decodes its members from the object.
  template <class F>
  Status record(json& v, F&& fields) {
    // A null record leaves the target with its defaults. In a list it still takes up a place, as
    // the element already exists.
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "object");
    return fields(v);
  }

  // Field shorthands.
  Status text(json& o, std::string_view k, std::string& out) {
    // The overload with a key adds the lookup and the path, and the one without does the decoding.
    // The pairs below work the same way.
    return field(o, k, [&](json& v) { return text(v, out); });
  }
  Status boolean(json& o, std::string_view k, bool& out) {
    return field(o, k, [&](json& v) { return boolean(v, out); });
  }
  Status integer(json& o, std::string_view k, std::int64_t& out) {
    return field(o, k, [&](json& v) { return integer(v, out); });
  }
  Status floating(json& o, std::string_view k, double& out) {
    return field(o, k, [&](json& v) { return floating(v, out); });
  }
  Status time(json& o, std::string_view k, base::Time& out) {
    return field(o, k, [&](json& v) { return time(v, out); });
  }
  Status strings(json& o, std::string_view k, std::vector<std::string>& out) {
    return field(o, k, [&](json& v) { return strings(v, out); });
  }
  Status stringMap(json& o, std::string_view k, std::map<std::string, std::string>& out) {
    return field(o, k, [&](json& v) { return stringMap(v, out); });
  }
  Status frontmatter(json& o, std::string_view k, FrontmatterMap& out) {
    return field(o, k, [&](json& v) { return frontmatter(v, out); });
  }
  Status integerMap(json& o, std::string_view k, std::map<std::string, std::int64_t>& out) {
    return field(o, k, [&](json& v) { return integerMap(v, out); });
  }
  Status generic(json& o, std::string_view k, JsonValue& out) {
    return field(o, k, [&](json& v) { return generic(v, out); });
  }

 private:
  // Holds views, not copies, so a key must stay alive while its member is decoded. The callers
  // here pass string literals.
  std::vector<std::string_view> path_;
};

// Decodes the always-written list `key` of `o` with `element`.
template <class T, class F>
Status readList(Decoder& d, json& o, std::string_view key, List<T>& out, F element) {
  // The extra lambda hands the Decoder to `element`, so the read functions can be passed as plain
  // functions while nested fields still share the one path.
  return d.field(o, key, [&](json& v) {
    return d.list(v, out, [&](json& e, T& item) { return element(d, e, item); });
  });
}

// Decodes member `key` of `o`, a record or a list that is not always
// written, with `read`.
template <class T, class F>
Status readMember(Decoder& d, json& o, std::string_view key, T& out, F read) {
  return d.field(o, key, [&](json& v) { return read(d, v, out); });
}

// For lists kept in a plain vector: null, [] and an absent key all end as an empty vector.
template <class T, class F>
Status readVector(Decoder& d, json& o, std::string_view key, std::vector<T>& out, F element) {
  return d.field(o, key, [&](json& v) {
    return d.array(v, out, [&](json& e, T& item) { return element(d, e, item); });
  });
}

// The shape shared by the read functions below: no member is required, keys that are not asked for
// are ignored, and the first wrong type ends the record.
Status readInstruction(Decoder& d, json& v, Instruction& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "scope", out.Scope));
    TRY(d.text(o, "title", out.Title));
    TRY(d.text(o, "body", out.Body));
    TRY(d.text(o, "source", out.Source));
    return {};
  });
}

Status readMemory(Decoder& d, json& v, Memory& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "description", out.Description));
    TRY(d.text(o, "type", out.Type));
    TRY(d.text(o, "body", out.Body));
    TRY(d.strings(o, "tags", out.Tags));
    TRY(d.floating(o, "confidence", out.Confidence));
    TRY(d.text(o, "source", out.Source));
    return {};
  });
}

// The bytes always land in Content and ContentPath is left alone, so a decoded file is encoded
// again from memory.
Status readFile(Decoder& d, json& v, SkillFile& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "path", out.Path));
    TRY(d.content(o, out.Content));
    TRY(d.text(o, "mode", out.Mode));
    return {};
  });
}

Status readSkill(Decoder& d, json& v, Skill& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "description", out.Description));
    TRY(d.text(o, "body", out.Body));
    TRY(d.frontmatter(o, "frontmatter", out.Frontmatter));
    // Works on the filled record, so it has to stay behind the reads of both the description and
    // the frontmatter.
    referDescription(out);
    TRY(readVector(d, o, "files", out.Files, readFile));
    TRY(d.floating(o, "confidence", out.Confidence));
    TRY(d.text(o, "source", out.Source));
    return {};
  });
}

Status readCommand(Decoder& d, json& v, Command& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "body", out.Body));
    TRY(d.strings(o, "tools", out.Tools));
    return {};
  });
}

Status readAgent(Decoder& d, json& v, Agent& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "description", out.Description));
    TRY(d.text(o, "model", out.Model));
    TRY(d.strings(o, "tools", out.Tools));
    TRY(d.text(o, "system_prompt", out.SystemPrompt));
    return {};
  });
}

Status readAgentMemory(Decoder& d, json& v, AgentMemory& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "agent", out.Agent));
    TRY(d.text(o, "path", out.Path));
    TRY(d.content(o, out.Content));
    TRY(d.text(o, "mode", out.Mode));
    TRY(d.text(o, "source", out.Source));
    return {};
  });
}

Status readPlugin(Decoder& d, json& v, Plugin& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "marketplace", out.Marketplace));
    TRY(d.text(o, "description", out.Description));
    TRY(d.text(o, "version", out.Version));
    TRY(d.boolean(o, "enabled", out.Enabled));
    // The manifest has to be an object or null, so another JSON type ends the decoding with an
    // error.
    TRY(d.generic(o, "manifest", out.Manifest));
    TRY(readVector(d, o, "files", out.Files, readFile));
    return {};
  });
}

Status readHook(Decoder& d, json& v, Hook& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "event", out.Event));
    TRY(d.text(o, "language", out.Language));
    TRY(d.text(o, "body", out.Body));
    TRY(d.text(o, "matcher", out.Matcher));
    TRY(d.boolean(o, "kestrove", out.Kestrove));
    return {};
  });
}

Status readMCPServer(Decoder& d, json& v, MCPServer& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "command", out.Command));
    TRY(d.strings(o, "args", out.Args));
    TRY(d.text(o, "url", out.URL));
    TRY(d.stringMap(o, "env", out.Env));
    TRY(d.text(o, "type", out.Type));
    return {};
  });
}

// The counts are taken as recorded and not measured against the content. ContentPath is not part
// of the JSON, so a decoded session holds its content in memory and can be encoded without a sink.
Status readSessionArtifact(Decoder& d, json& v, SessionArtifact& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "id", out.ID));
    TRY(d.text(o, "kind", out.Kind));
    TRY(d.text(o, "source_path", out.SourcePath));
    TRY(d.text(o, "relative_path", out.RelativePath));
    TRY(d.text(o, "content", out.Content));
    TRY(d.integer(o, "bytes", out.Bytes));
    TRY(d.integer(o, "lines", out.Lines));
    TRY(d.time(o, "mod_time", out.ModTime));
    return {};
  });
}

Status readSessionStats(Decoder& d, json& v, SessionStats& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.integer(o, "files", out.Files));
    TRY(d.integer(o, "bytes", out.Bytes));
    TRY(d.integer(o, "lines", out.Lines));
    TRY(d.integerMap(o, "by_kind", out.ByKind));
    TRY(d.integerMap(o, "by_extension", out.ByExtension));
    TRY(d.time(o, "earliest", out.Earliest));
    TRY(d.time(o, "latest", out.Latest));
    return {};
  });
}

Status readSource(Decoder& d, json& v, SourceInfo& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "tool", out.Tool));
    TRY(d.text(o, "version", out.Version));
    TRY(d.text(o, "root", out.Root));
    TRY(d.boolean(o, "read_only", out.ReadOnly));
    return {};
  });
}

Status readIdentity(Decoder& d, json& v, Identity& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "role", out.Role));
    TRY(d.text(o, "voice", out.Voice));
    TRY(d.text(o, "mission", out.Mission));
    TRY(d.strings(o, "principles", out.Principles));
    return {};
  });
}

Status readUser(Decoder& d, json& v, UserProfile& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "name", out.Name));
    TRY(d.text(o, "email", out.Email));
    TRY(d.text(o, "role", out.Role));
    TRY(d.strings(o, "preferences", out.Preferences));
    TRY(d.text(o, "voice", out.Voice));
    return {};
  });
}

Status readSettings(Decoder& d, json& v, Settings& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "default_model", out.DefaultModel));
    TRY(d.text(o, "theme", out.Theme));
    TRY(d.generic(o, "permissions", out.Permissions));
    TRY(d.generic(o, "raw", out.Raw));
    return {};
  });
}

// Reads the recorded statistics as they stand, without computing them again from the sessions.
Status readAnalytics(Decoder& d, json& v, Analytics& out) {
  return d.record(v, [&](json& o) -> Status {
    TRY(readVector(d, o, "sessions", out.Sessions, readSessionArtifact));
    TRY(readMember(d, o, "session_stats", out.SessionStats, readSessionStats));
    return {};
  });
}

// The path is empty here, so a document that is not an object is reported as the bundle itself. A
// document of just null gives a bundle with its defaults.
Status readBundle(Decoder& d, json& v, Bundle& b) {
  return d.record(v, [&](json& o) -> Status {
    TRY(d.text(o, "schema_version", b.SchemaVersion));
    TRY(d.time(o, "exported_at", b.ExportedAt));
    TRY(readMember(d, o, "source", b.Source, readSource));
    TRY(readMember(d, o, "identity", b.Identity, readIdentity));
    TRY(readMember(d, o, "user", b.User, readUser));
    TRY(readList(d, o, "instructions", b.Instructions, readInstruction));
    TRY(readList(d, o, "memories", b.Memories, readMemory));
    TRY(readList(d, o, "skills", b.Skills, readSkill));
    TRY(readList(d, o, "commands", b.Commands, readCommand));
    TRY(readList(d, o, "agents", b.Agents, readAgent));
    TRY(readVector(d, o, "agent_memories", b.AgentMemories, readAgentMemory));
    TRY(readVector(d, o, "plugins", b.Plugins, readPlugin));
    TRY(readList(d, o, "hooks", b.Hooks, readHook));
    TRY(readList(d, o, "mcp_servers", b.MCPServers, readMCPServer));
    TRY(readMember(d, o, "settings", b.Settings, readSettings));
    TRY(readMember(d, o, "analytics", b.Analytics, readAnalytics));
    TRY(d.strings(o, "warnings", b.Warnings));
    return {};
  });
}

}  // namespace

Result<std::string> encodeBundle(const Bundle& b, bool indent) {
  std::string text;
  // Reserve comes before the advice below, which concerns the buffer at its present address. If
  // the string had to grow afterwards, it would move to another buffer.
  text.reserve(estimateSize(b));
  base::adviseLargeBuffer(text.data(), text.capacity());
  JsonWriter w(text, indent);
  // No sink is set, so a session whose bytes are still on disk makes the encoding fail. On failure
  // the partial text is dropped and the caller gets just the error.
  Output out;
  TRY(writeBundle(w, out, b));
  return text;
}

Status encodeBundleTo(base::TextSink& sink, const Bundle& b, bool indent) {
  // Must run before the first byte goes to the sink. Reading files and handing the buffer on can
  // still fail later, so after an error the output has to be treated as incomplete.
  TRY(checkEncodable(b));
  JsonWriter w(sink, indent);
  Output out;
  out.sink = &sink;
  // No final flush is made here, so what is still in the sink's buffer is left for the caller to
  // hand on.
  return writeBundle(w, out, b);
}

// Takes the document by value because decoding moves its strings out and turns some numbers into
// doubles. A caller that no longer needs it should move it in to avoid a copy.
Result<Bundle> decodeBundleValue(JsonValue value) {
  Bundle b;
  Decoder d;
  // On failure the partly filled bundle is dropped, so callers see either a complete result or an
  // error.
  TRY(readBundle(d, value, b));
  return b;
}

}  // namespace ostrivel::schema
