#!/usr/bin/env bash
# Times the README's two commands as a newcomer meets them: on a fresh clone
# of this repository's HEAD, pinned to two processors (taskset), the example
# command first, then the test command, each in its own clone so that the
# second builds everything from nothing too. Prints each command's time and
# the parts of the test command (its sanitized build, the Release check, the
# tests, the fuzz pass with its own build), against the limits the project
# keeps: the test command within 40 minutes and its build within 15, the
# example within 6.
#
#   bench/readme_commands.sh [CPUS]     CPUS for taskset, default 0,1
#
# The clones go under ${TMPDIR:-/tmp} and are removed at the end; the logs
# stay beside them only when a command fails. Exits 1 when a command failed
# or a figure missed its limit.
set -euo pipefail
cd "$(dirname "$0")/.."
cpus=${1:-0,1}
repo=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrivel-readme-XXXXXX")
keep=0
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT

# run NAME COMMAND: times COMMAND in a fresh clone, into `took`; its output
# goes to a log.
run() {
  local name=$1 cmd=$2 start
  git clone --quiet "$repo" "$work/$name"
  start=$SECONDS
  if ! (cd "$work/$name" && taskset -c "$cpus" "$cmd") >"$work/$name.log" 2>&1; then
    keep=1
    echo "$name: $cmd failed; its log: $work/$name.log" >&2
    tail -n 40 "$work/$name.log" >&2
    exit 1
  fi
  took=$((SECONDS - start))
}

run example ./scripts/run-example
example=$took
run test ./scripts/test
tests=$took

# The test command's own lines: "test: <part> in N s", "fuzz: harnesses built in N s".
part() { sed -n "s/^test: $1 in \([0-9]*\) s$/\1/p" "$work/test.log" | tail -n 1; }
build=$(part "sanitized build")
release=$(part "release build with warnings as errors")
ctest=$(part "tests")
fuzz=$(part "fuzz pass")
fuzz_build=$(sed -n 's/^fuzz: harnesses built in \([0-9]*\) s$/\1/p' "$work/test.log" | tail -n 1)

status=0
row() {  # name seconds limit-seconds (empty: none)
  local verdict=""
  if [ -n "$3" ]; then
    if [ "$2" -le "$3" ]; then verdict="ok (limit $(($3 / 60)) min)"; else verdict="OVER (limit $(($3 / 60)) min)"; status=1; fi
  fi
  printf '%-44s %4d min %02d s  %s\n' "$1" $(($2 / 60)) $(($2 % 60)) "$verdict"
}
echo "on CPUs $cpus ($(nproc) here), $(git rev-parse --short HEAD):"
row "./scripts/run-example" "$example" 360
row "./scripts/test" "$tests" 2400
row "  sanitized build" "${build:-0}" 900
row "  Release build, warnings as errors" "${release:-0}" ""
row "  tests (ctest and the MCP client test)" "${ctest:-0}" ""
row "  fuzz pass" "${fuzz:-0}" ""
row "    of it the fuzz build" "${fuzz_build:-0}" ""
exit $status
