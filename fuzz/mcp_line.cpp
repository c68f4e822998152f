// The MCP server's line framing: one request line decoded, and the methods
// that touch no file answered; every reply is one line of JSON that reads
// back as an object.

#include <cstdint>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "mcpserver/server.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);

  auto request = mcpserver::decodeRequest(line);
  mcpserver::RpcResponse response;
  if (!request) {
    response = mcpserver::errResp("", mcpserver::kParseError, request.error().message);
  } else if (request->Method == "initialize" || request->Method == "ping" ||
             request->Method == "tools/list" || request->Method.empty()) {
    response = mcpserver::dispatch(std::move(*request));
  } else {
    response = mcpserver::errResp(request->ID, mcpserver::kMethodNotFound, request->Method);
  }
  auto encoded = mcpserver::encodeResponse(response);
  FUZZ_CHECK(encoded.find('\n') == std::string::npos);
  auto back = base::parseJson(encoded);
  FUZZ_CHECK(back.has_value() && back->is_object());
  return 0;
}
