#pragma once

// The MCP server: JSON-RPC 2.0 over a pair of streams, one JSON object per
// line, answering "initialize", "ping", "tools/list" and "tools/call". Each
// line is decoded, run and answered before the next is read; nothing is kept
// between requests. A request without an id is a notification and is neither
// run nor answered.

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace ostrivel::mcpserver {

// The longest request line, its line feed included. A longer line is
// answered with a parse error and skipped without being held.
inline constexpr std::size_t kMaxLineBytes = 16'777'216;

// What decoding one request line may cost: the document it parses into may
// take this much memory, and this many bytes more for each byte of the line.
// Text costs a parsed document little more than its own bytes, structure a
// lot more: an empty object in a list, three bytes of the line, takes about
// a hundred, so a line of nothing else would take thirty times its length
// (half a gigabyte at the line limit). Bundles of many small items take
// about eleven times theirs, which this allowance admits up to the line limit.
inline constexpr std::size_t kRequestMemoryBase = std::size_t{64} << 20;
inline constexpr std::size_t kRequestMemoryPerByte = 8;

// The memory that the parsed document of `line`, a JSON text, takes, as
// estimated from its tokens alone before it is parsed (the document's nodes,
// strings, lists and objects as this standard library lays them out).
[[nodiscard]] std::size_t estimateDocumentBytes(std::string_view line);

// The protocol version answered when the client asks for none we speak.
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";

inline constexpr int kParseError = -32700;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kToolError = -32000;

struct RpcError {
  int Code = 0;
  std::string Message;
};

// One reply. `ID` is the request's id as raw compact JSON text, empty for a
// reply without id; `Result` is compact JSON text. Exactly one of `Result`
// and `Error` is set.
struct RpcResponse {
  std::string ID;
  std::optional<std::string> Result;
  std::optional<RpcError> Error;
};

// One decoded request line. `ID` is the raw id text with insignificant white
// space removed (empty when the member is absent, "null" for a null id);
// `Params` is the parsed parameters (null when absent).
struct RpcRequest {
  std::string JSONRPC;
  std::string ID;
  std::string Method;
  nlohmann::json Params;
};

// Decodes one line into a request. Fails for a line whose document would
// take more memory than `kRequestMemoryBase` and `kRequestMemoryPerByte`
// allow (before it is parsed), bad syntax, text after the value, a value that
// is not an object or null (a batch array included) and a member of the
// wrong type. Bytes of the id that are not valid UTF-8 become \ufffd.
[[nodiscard]] ostrivel::Result<RpcRequest> decodeRequest(std::string_view line);

// Runs one request and builds its reply.
[[nodiscard]] RpcResponse dispatch(RpcRequest request);

// Reply builders shared by the tool handlers.
[[nodiscard]] RpcResponse ok(std::string id, std::string resultJson);
[[nodiscard]] RpcResponse errResp(std::string id, int code, std::string message);
[[nodiscard]] RpcResponse toolErr(std::string id, const Error& error);

// Writes one JSON value, indented, into the writer it is given.
using ValueWriter = std::function<Status(base::JsonWriter&)>;

// The successful tool reply: {"content": [{"text": the value indented,
// "type": "text"}], "structuredContent": the value}. A value that cannot be
// encoded gives the tool error instead.
[[nodiscard]] RpcResponse structured(std::string id, const ValueWriter& value);

// The reply as one compact JSON line, without its line feed.
[[nodiscard]] std::string encodeResponse(const RpcResponse& response);

// `json` (any valid JSON text) with the white space between its tokens removed.
[[nodiscard]] std::string compactJson(std::string_view json);

// Places `indented`, a value encoded with two-space indentation at the top
// level, as the next value of `w`, which has `depth` containers open.
void nestIndented(base::JsonWriter& w, std::string_view indented, std::size_t depth);

// Serves requests from `in` until its end. Errors: a read error on `in` or a
// failed write of a reply. `logw` is accepted for diagnostics and never
// written.
[[nodiscard]] Status Serve(std::istream& in, std::ostream& out, std::ostream& logw);

}  // namespace ostrivel::mcpserver
