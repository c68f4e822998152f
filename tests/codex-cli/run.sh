#!/bin/sh
# Runs the Codex CLI, pinned beside this script (installed from its lock
# file), over the Codex homes that the tests kept in HOMES_DIR (the tests
# keep them when OSTRIVEL_CODEX_HOMES names that directory; see
# tests/support/codex_homes.hpp), offline in network and mount namespaces of
# its own: every server written must be in `codex mcp list --json` and every
# skill in `codex debug prompt-input`.
#
#   tests/codex-cli/run.sh HOMES_DIR
set -eu
here=$(cd "$(dirname "$0")" && pwd)
homes=${1:?usage: run.sh HOMES_DIR}
homes=$(cd "$homes" && pwd)
if [ ! -x "$here/node_modules/.bin/codex" ] ||
  [ "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
fi
codex=$here/node_modules/.bin/codex
exec unshare --map-root-user --net --mount python3 "$here/check_homes.py" "$homes" "$codex"
