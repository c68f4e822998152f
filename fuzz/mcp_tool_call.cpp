// The MCP tool calls: the "params" of a tools/call (the tool's name and its
// arguments) from any JSON text, decoded and run or refused without fault,
// the reply one line of JSON. Every call stays on this machine and in the
// scratch directory: HOME and the key directory point there, every root
// argument is replaced by a directory there and every URL argument and
// service address by a closed port on the loopback address.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "fuzz_support.hpp"
#include "mcpserver/server.hpp"
#include "mcpserver/tools.hpp"

using namespace ostrivel;

namespace {

constexpr const char* kClosedPort = "http://127.0.0.1:9";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Points what the handlers would reach beyond the scratch directory back into
// it, at whatever depth the arguments hold it.
void confine(nlohmann::json& value, const std::string& root) {
  if (value.is_array()) {
    for (auto& item : value) confine(item, root);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    const std::string name = lower(key);
    if (member.is_string() && name == "root") {
      member = root;
    } else if (member.is_string() && name.ends_with("_url")) {
      member = std::string(kClosedPort) + "/feed";
    } else {
      confine(member, root);
    }
  }
}

bool confined() {
  const std::string& dir = fuzz::scratchDir();
  ::setenv("HOME", dir.c_str(), 1);
  ::setenv("KESTROVE_KEY_DIR", (dir + "/keys").c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  for (const char* name : {"OSTRIVEL_GITHUB_API_URL", "OSTRIVEL_HN_API_URL",
                           "OSTRIVEL_DEVTO_API_URL", "OSTRIVEL_STACKEXCHANGE_API_URL",
                           "OSTRIVEL_ANTHROPIC_API_URL", "OSTRIVEL_OPENAI_API_URL"}) {
    ::setenv(name, kClosedPort, 1);
  }
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                           "ALL_PROXY", "all_proxy"}) {
    ::unsetenv(name);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = confined();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto params = base::parseJson(text);
  if (!params) return 0;
  const std::string root = fuzz::scratchDir() + "/root";
  fuzz::layTree(root, "");
  confine(*params, root);

  const mcpserver::RpcResponse response = mcpserver::handleToolCall("1", std::move(*params));
  const std::string encoded = mcpserver::encodeResponse(response);
  FUZZ_CHECK(encoded.find('\n') == std::string::npos);
  auto back = base::parseJson(encoded);
  FUZZ_CHECK(back.has_value() && back->is_object());
  return 0;
}
