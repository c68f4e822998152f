#include "mcpserver/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "mcpserver/catalogue.hpp"
#include "mcpserver/tools.hpp"

namespace ostrivel::mcpserver {

namespace {

using nlohmann::json;

// Protocol versions whose messages this server's four methods already cover;
// a client asking for one of them gets it back.
constexpr std::array<std::string_view, 4> kProtocolVersions = {"2024-11-05", "2025-03-26",
                                                               "2025-06-18", "2025-11-25"};

constexpr std::string_view kInstructions =
    "Move an AI agent's harness between tools. Use kestrove_detect to find installed harnesses, "
    "kestrove_export to snapshot one, kestrove_scrub to strip company data, kestrove_import to "
    "write it into another tool's format, kestrove_verify to check the result. "
    "kestrove_seal/unseal wrap a bundle for device-to-device transfer.";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Index just past the JSON value starting at `i` of `text`, which holds valid
// JSON (the parser has already accepted it).
std::size_t skipValue(std::string_view text, std::size_t i) {
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
        if (depth == 0) return i + 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (depth == 0) return i;  // the end of the enclosing object
        if (--depth == 0) return i + 1;
        break;
      case ',':
        if (depth == 0) return i;
        break;
      default:
        if (depth == 0 && isSpace(c)) return i;
        break;
    }
  }
  return i;
}

std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// The raw text of each member of the top-level object in `text`, by decoded
// name, in order.
std::vector<std::pair<std::string, std::string_view>> rawMembers(std::string_view text) {
  std::vector<std::pair<std::string, std::string_view>> members;
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return members;
  ++i;
  while (true) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] != '"') break;
    const std::size_t keyEnd = skipValue(text, i);
    std::string name;
    if (auto key = base::parseJson(text.substr(i, keyEnd - i)); key && key->is_string()) {
      name = key->get<std::string>();
    }
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') break;
    i = skipSpace(text, i + 1);
    const std::size_t valueEnd = skipValue(text, i);
    members.emplace_back(std::move(name), text.substr(i, valueEnd - i));
    i = skipSpace(text, valueEnd);
    if (i >= text.size() || text[i] != ',') break;
    ++i;
  }
  return members;
}

// `text`, a JSON text, with each byte that is not valid UTF-8 (inside a
// string: the parser takes no other) written as the escape \ufffd, as the
// encoder writes every other string.
std::string validUtf8Json(std::string text) {
  if (base::isValidUtf8(text)) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const base::Rune r = base::decodeRune(text, i);
    if (r.valid) {
      out.append(text, i, r.len);
    } else {
      out += "\\ufffd";
    }
    i += r.len;
  }
  return out;
}

// The name under which `findMember` picked `value` out of `object`.
const std::string* memberName(const json& object, const json* value) {
  for (const auto& [name, v] : object.items()) {
    if (&v == value) return &name;
  }
  return nullptr;
}

// A member that must be text when present; null reads as empty.
Status textMember(const json& object, std::string_view key, std::string& out) {
  const json* v = base::findMember(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) {
    return fail(fmt::format("member \"{}\" must be a string, not {}", key, base::jsonTypeName(*v)));
  }
  out = v->get<std::string>();
  return {};
}

std::string initializeResult(const json& params) {
  std::string version(kDefaultProtocolVersion);
  if (const json* asked = base::findMember(params, "protocolVersion");
      asked != nullptr && asked->is_string()) {
    for (std::string_view known : kProtocolVersions) {
      if (asked->get<std::string>() == known) version = known;
    }
  }
  std::string out;
  base::JsonWriter w(out, false);
  w.beginObject();
  w.key("capabilities");
  w.beginObject();
  w.key("tools");
  w.beginObject();
  w.boolMember("listChanged", false);
  w.endObject();
  w.endObject();
  w.stringMember("instructions", kInstructions);
  w.stringMember("protocolVersion", version);
  w.key("serverInfo");
  w.beginObject();
  w.stringMember("name", "kestrove");
  w.stringMember("title", "Ostrivel — agent harness migration");
  w.stringMember("version", "0.3");
  w.endObject();
  w.endObject();
  return out;
}

std::string toolsListResult() {
  std::string out;
  base::JsonWriter w(out, false);
  w.beginObject();
  w.key("tools");
  // The catalogue holds only text, lists and small integers: it always encodes.
  (void)base::encodeJsonValue(w, toolDefinitions());
  w.endObject();
  return out;
}

// Reads one line into `line` (its "\n" and a "\r" before it dropped). Returns
// false at the end of input with nothing read. A line longer than the limit
// is consumed to its end without being kept, and `tooLong` is set.
bool readLine(std::streambuf& in, std::string& line, bool& tooLong) {
  line.clear();
  tooLong = false;
  bool any = false;
  while (true) {
    const auto c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    any = true;
    if (c == '\n') break;
    if (tooLong) continue;
    // The limit counts the line feed too.
    if (line.size() + 1 >= kMaxLineBytes) {
      tooLong = true;
      std::string().swap(line);
      continue;
    }
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

Status writeLine(std::ostream& out, const RpcResponse& response) {
  std::string line = encodeResponse(response);
  line.push_back('\n');
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
  if (!out) return fail("write reply: output stream failed");
  return {};
}

}  // namespace

std::string compactJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
      out.push_back(c);
    } else if (!isSpace(c)) {
      out.push_back(c);
    }
  }
  return out;
}

void nestIndented(base::JsonWriter& w, std::string_view indented, std::size_t depth) {
  if (!w.indented()) {
    w.raw(compactJson(indented));
    return;
  }
  // The encoder breaks lines only between tokens, never inside a string.
  const std::string pad(2 * depth, ' ');
  std::string nested;
  nested.reserve(indented.size() + indented.size() / 8);
  for (const char c : indented) {
    nested.push_back(c);
    if (c == '\n') nested += pad;
  }
  w.raw(nested);
}

std::size_t estimateDocumentBytes(std::string_view line) {
  // Bytes of each part, on 64-bit libstdc++ with the allocator's own 16 per
  // block: a value's slot in a list (16, twice that while the list grows by
  // doubling); a string (the string object on the heap, its characters in a
  // block of their own past 15); an object (the map) and a list (the vector);
  // a member's node holds its key and its value in 96, where the key was
  // counted as a string value with a slot (80) and the value with a slot (32).
  constexpr std::size_t kSlot = 32, kString = 48, kObject = 64, kList = 32;
  constexpr std::size_t kMemberLess = 16;
  std::size_t values = 0, strings = 0, objects = 0, lists = 0, members = 0, text = 0;
  bool inScalar = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t start = ++i;
      while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      const std::size_t len = std::min(i, line.size()) - start;
      ++values;
      ++strings;
      if (len > 15) text += (len + 1 + 15) / 16 * 16 + 16;
      inScalar = false;
      continue;
    }
    const bool scalar = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                        (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.';
    if (scalar && !inScalar) ++values;
    inScalar = scalar;
    if (c == '{') {
      ++values;
      ++objects;
    } else if (c == '[') {
      ++values;
      ++lists;
    } else if (c == ':') {
      ++members;
    }
  }
  const std::size_t total =
      values * kSlot + strings * kString + objects * kObject + lists * kList + text;
  return total - std::min(total, members * kMemberLess);
}

Result<RpcRequest> decodeRequest(std::string_view line) {
  const std::size_t cost = estimateDocumentBytes(line);
  const std::size_t allowed = kRequestMemoryBase + kRequestMemoryPerByte * line.size();
  if (cost > allowed) {
    return fail(fmt::format(
        "request line of {} bytes would take about {} bytes of memory to decode, more than the {} "
        "allowed ({} MiB and {} bytes for each byte of the line)",
        line.size(), cost, allowed, kRequestMemoryBase >> 20, kRequestMemoryPerByte));
  }
  auto doc = base::parseJson(line);
  if (!doc) return std::unexpected(doc.error());
  RpcRequest req;
  if (doc->is_null()) return req;
  if (!doc->is_object()) {
    return fail(fmt::format("cannot read a JSON {} as a request object{}", base::jsonTypeName(*doc),
                            doc->is_array() ? " (batches are not supported)" : ""));
  }
  TRY(textMember(*doc, "jsonrpc", req.JSONRPC));
  TRY(textMember(*doc, "method", req.Method));
  const json* id = base::findMember(*doc, "id");
  json* params = base::findMember(*doc, "params");
  if (id != nullptr) {
    // The id travels back as it was written: 1.0 stays 1.0, "1" stays a string.
    const std::string* name = memberName(*doc, id);
    std::string_view raw;
    for (const auto& [key, text] : rawMembers(line)) {
      if (name != nullptr && key == *name) raw = text;
    }
    req.ID = raw.empty() ? id->dump() : validUtf8Json(compactJson(raw));
  }
  if (params != nullptr) req.Params = std::move(*params);
  return req;
}

RpcResponse ok(std::string id, std::string resultJson) {
  RpcResponse r;
  r.ID = std::move(id);
  r.Result = std::move(resultJson);
  return r;
}

RpcResponse errResp(std::string id, int code, std::string message) {
  RpcResponse r;
  r.ID = std::move(id);
  r.Error = RpcError{code, std::move(message)};
  return r;
}

RpcResponse toolErr(std::string id, const Error& error) {
  return errResp(std::move(id), kToolError, error.message);
}

RpcResponse structured(std::string id, const ValueWriter& value) {
  std::string text;
  {
    base::JsonWriter w(text, true);
    if (auto st = value(w); !st) return toolErr(std::move(id), st.error().wrap("encode result"));
  }
  std::string out;
  base::JsonWriter w(out, false);
  w.beginObject();
  w.key("content");
  w.beginArray();
  w.beginObject();
  w.stringMember("text", text);
  w.stringMember("type", "text");
  w.endObject();
  w.endArray();
  w.key("structuredContent");
  w.raw(compactJson(text));
  w.endObject();
  return ok(std::move(id), std::move(out));
}

std::string encodeResponse(const RpcResponse& response) {
  std::string out;
  base::JsonWriter w(out, false);
  w.beginObject();
  w.stringMember("jsonrpc", "2.0");
  if (!response.ID.empty()) {
    w.key("id");
    w.raw(response.ID);
  }
  if (response.Result) {
    w.key("result");
    w.raw(*response.Result);
  }
  if (response.Error) {
    w.key("error");
    w.beginObject();
    w.integerMember("code", response.Error->Code);
    w.stringMember("message", response.Error->Message);
    w.endObject();
  }
  w.endObject();
  return out;
}

RpcResponse dispatch(RpcRequest request) {
  if (request.Method == "initialize")
    return ok(std::move(request.ID), initializeResult(request.Params));
  if (request.Method == "ping") return ok(std::move(request.ID), "{}");
  if (request.Method == "tools/list") return ok(std::move(request.ID), toolsListResult());
  if (request.Method == "tools/call") {
    return handleToolCall(std::move(request.ID), std::move(request.Params));
  }
  return errResp(std::move(request.ID), kMethodNotFound, "method not found: " + request.Method);
}

Status Serve(std::istream& in, std::ostream& out, std::ostream& /*logw*/) {
  std::streambuf* buf = in.rdbuf();
  if (buf == nullptr) return fail("read request: no input stream");
  std::string line;
  line.reserve(1 << 20);
  bool tooLong = false;
  while (readLine(*buf, line, tooLong)) {
    if (tooLong) {
      (void)writeLine(out, errResp("", kParseError,
                                   fmt::format("parse error: request line longer than {} bytes",
                                               kMaxLineBytes)));
      line.reserve(1 << 20);
      continue;
    }
    if (line.empty()) continue;
    auto req = decodeRequest(line);
    if (!req) {
      (void)writeLine(out, errResp("", kParseError, "parse error: " + req.error().message));
      continue;
    }
    if (req->ID.empty()) continue;  // a notification: never run, never answered
    TRY(writeLine(out, dispatch(std::move(*req))));
  }
  if (in.bad()) return fail("read request: input stream failed");
  return {};
}

}  // namespace ostrivel::mcpserver
