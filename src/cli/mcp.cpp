// The mcp command: the MCP server on the process's standard input and output
// until the input ends.

#include "cli/commands.hpp"
#include "mcpserver/server.hpp"

namespace ostrivel::cli {

int cmdMCP(const std::vector<std::string>& /*args*/, Io& io) {
  if (auto st = mcpserver::Serve(io.in, io.out, io.err); !st) {
    io.err << "mcp: " << st.error().message << "\n";
    return 1;
  }
  return 0;
}

}  // namespace ostrivel::cli
