#!/bin/sh
# Runs the MCP client test against the ostrivel binary with each SDK version
# pinned beside this script (a package directory per version, installed from
# its lock file).
#
#   tests/mcp-node/run.sh [path/to/ostrivel]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-${OSTRIVEL_BIN:-$here/../../build/test/ostrivel}}
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
if [ ! -x "$bin" ]; then
  echo "mcp-node: no ostrivel binary at $bin" >&2
  exit 2
fi
status=0
for dir in "$here"/sdk-*/; do
  dir=${dir%/}
  if [ ! -d "$dir/node_modules/@modelcontextprotocol/sdk" ] ||
    [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
  node "$here/client_test.cjs" "$dir" "$bin" "$here/../fixtures" || status=1
done
exit $status
