# shellcheck shell=bash
# Shared helpers of the benchmark scripts; sourced, never run.
#
# A script calls bench_init "$@" first: it moves to the repository root, builds
# (or reuses) the Release binary in BIN, makes a scratch directory WORK under
# ${TMPDIR:-/tmp} that goes away when the script exits, and points HOME there
# so that nothing the program writes beside its target lands in the real home.
#
# Figures go through result, which prints a line and appends it to the file
# named by BENCH_RESULTS (run-all.sh sets it to gather one table); a script
# ends with bench_finish, which prints its own table when run alone and exits 1
# when one of its figures missed its target (2 when the script broke down).
#
# Environment:
#   BENCH_QUICK=1     small homes and few repeats, for a check that the
#                     scripts work (the figures then mean little)
#   BENCH_NO_BUILD=1  use BUILD_DIR/ostrivel as it is
# Each script documents its own size variables.

set -Eeuo pipefail

# bench_init [BUILD_DIR]
bench_init() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  BUILD_DIR=${1:-build/release}
  BIN=$BUILD_DIR/ostrivel
  if [[ ${BENCH_NO_BUILD:-0} != 1 || ! -x $BIN ]]; then
    if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
      cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DOSTRIVEL_TESTS=OFF >/dev/null
    fi
    cmake --build "$BUILD_DIR" -j"$(nproc 2>/dev/null || echo 2)" --target ostrivel >/dev/null
  fi
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null || true)
  if [[ $type != Release ]]; then
    echo "warning: $BUILD_DIR is a '${type:-unknown}' build, not Release; figures will mislead" >&2
  fi
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/ostrivel-bench-XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
  trap 'echo "error: $(basename "$0") stopped at line $LINENO" >&2; exit 2' ERR
  export HOME=$WORK
  if [[ -z ${BENCH_RESULTS:-} ]]; then
    BENCH_RESULTS=$WORK/results.tsv
    BENCH_ALONE=1
  fi
  : >>"$BENCH_RESULTS"
  BENCH_FAILED=0
  BENCH_T0=$(date +%s)
}

# quick_or QUICK FULL: FULL, or QUICK under BENCH_QUICK=1.
quick_or() {
  if [[ ${BENCH_QUICK:-0} == 1 ]]; then echo "$1"; else echo "$2"; fi
}

# gen_home DIR ARGS...: a synthetic Claude Code home (see gen_claude_home.py).
gen_home() {
  python3 bench/gen_claude_home.py "$@"
}

# huge_item_home KIND BYTES DIR: a small generated home with one item of
# BYTES bytes: KIND is skill, memory, agent, command, instruction,
# frontmatter (a skill's long front-matter field), description (a skill's
# long description), agent-description or memory-description.
huge_item_home() {
  local kind=$1 bytes=$2 dir=$3
  gen_home "$dir" --files 40 --session-mb 0
  case $kind in
    skill)
      mkdir -p "$dir/skills/huge"
      { printf -- '---\nname: huge\ndescription: a huge skill\n---\n'; lines "$bytes"; } \
        >"$dir/skills/huge/SKILL.md"
      ;;
    memory)
      mkdir -p "$dir/memory"
      { printf -- '---\nname: huge\ntype: project\n---\n'; one_line "$bytes"; printf '\n'; } \
        >"$dir/memory/huge.md"
      ;;
    agent)
      mkdir -p "$dir/agents"
      { printf -- '---\nname: huge\ndescription: a huge agent\n---\n'; lines "$bytes"; } \
        >"$dir/agents/huge.md"
      ;;
    command)
      mkdir -p "$dir/commands"
      lines "$bytes" >"$dir/commands/huge.md"
      ;;
    instruction)
      { printf '# Project notes\n\n'; lines "$bytes"; } >"$dir/CLAUDE.md"
      ;;
    frontmatter)
      mkdir -p "$dir/skills/huge"
      { printf -- '---\nname: huge\ndescription: a skill with long notes\nnotes: '
        one_line "$bytes"; printf '\n---\nSay why.\n'; } >"$dir/skills/huge/SKILL.md"
      ;;
    description)
      mkdir -p "$dir/skills/huge"
      { printf -- '---\nname: huge\ndescription: '
        one_line "$bytes"; printf '\n---\nSay why.\n'; } >"$dir/skills/huge/SKILL.md"
      ;;
    agent-description)
      mkdir -p "$dir/agents"
      { printf -- '---\nname: huge\ndescription: '
        one_line "$bytes"; printf '\n---\nSay why.\n'; } >"$dir/agents/huge.md"
      ;;
    memory-description)
      mkdir -p "$dir/memory"
      { printf -- '---\nname: huge\ntype: project\ndescription: '
        one_line "$bytes"; printf '\n---\nSay why.\n'; } >"$dir/memory/huge.md"
      ;;
  esac
}

# Reads every file under DIR once, so that the next run finds them in the page
# cache (dropping the cache needs root and would slow everyone else down).
warm() {
  find "$1" -type f -exec cat {} + >/dev/null
}

# prepare SRC OUT: removes OUT, warms SRC and flushes dirty pages, so the next
# timed run starts from the same state whatever ran before it.
prepare() {
  rm -rf "$2"
  warm "$1"
  sync
}

# lines BYTES: BYTES bytes of text lines. `yes` (and `tr`) end on the broken
# pipe once `head` has what it wants: a failure that is no failure, which
# would otherwise set off the error trap inside the substitution.
lines() {
  head -c "$1" < <(yes "Prefer small diffs with a test that shows the change, and say why." || true)
}
# one_line BYTES: BYTES bytes without a line feed.
one_line() {
  head -c "$1" < <(yes "Prefer small diffs with a test that shows the change, and say why. " |
    tr -d '\n' || true)
}

tree_files() { find "$1" -type f | wc -l; }
tree_bytes() { find "$1" -type f -printf '%s\n' | awk '{s += $1} END {printf "%d\n", s}'; }
largest_file() { find "$1" -type f -printf '%s\n' | sort -n | tail -1; }

# measure CMD...: runs CMD once with its output discarded and sets MEASURED_S
# (wall seconds) and MEASURED_KIB (its peak resident set in KiB). A failing
# command stops the script with its error output.
measure() {
  local t0 t1
  if [[ -x /usr/bin/time ]]; then
    t0=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$WORK/.rss" "$@" >/dev/null 2>"$WORK/.err"; then
      echo "error: $* failed:" >&2
      cat "$WORK/.err" >&2
      exit 2
    fi
    t1=$(date +%s%N)
    MEASURED_S=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.4f", (b - a) / 1e9}')
    MEASURED_KIB=$(tail -1 "$WORK/.rss")
  else
    python3 - "$WORK/.rss" "$@" 2>"$WORK/.err" <<'EOF' || { cat "$WORK/.err" >&2; exit 2; }
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
s = time.monotonic() - t
if r.returncode != 0:
    sys.stderr.write(f"error: {' '.join(sys.argv[2:])} failed:\n{r.stderr.decode(errors='replace')}")
    sys.exit(2)
kib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
open(sys.argv[1], "w").write(f"{s:.4f} {kib}\n")
EOF
    # shellcheck disable=SC2034  # read by the callers
    read -r MEASURED_S MEASURED_KIB <"$WORK/.rss"
  fi
}

# alternating_pairs N BASE_LABEL BASE OUR_LABEL OURS BEFORE: runs N + 1 pairs
# of the functions BASE and OURS, each of which runs one side under
# `measure`, with BEFORE run untimed ahead of each side. Which side goes first
# alternates from pair to pair, and the first pair is a warm-up that is not
# counted. Prints each counted pair and leaves the times in PAIR_BASE_S and
# PAIR_OURS_S, the ratios ours/base in PAIR_RATIOS and our side's peak RSS
# (KiB) in PAIR_RSS.
alternating_pairs() {
  local n=$1 base_label=$2 base=$3 our_label=$4 ours=$5 before=$6 i side b o
  PAIR_BASE_S=()
  PAIR_OURS_S=()
  PAIR_RATIOS=()
  PAIR_RSS=()
  for ((i = 0; i <= n; i++)); do
    local -a order=(base ours)
    if ((i % 2)); then order=(ours base); fi
    for side in "${order[@]}"; do
      "$before"
      if [[ $side == base ]]; then
        "$base"
        b=$MEASURED_S
      else
        "$ours"
        o=$MEASURED_S
        if ((i > 0)); then PAIR_RSS+=("$MEASURED_KIB"); fi
      fi
    done
    if ((i == 0)); then continue; fi  # the warm-up pair
    PAIR_BASE_S+=("$b")
    PAIR_OURS_S+=("$o")
    PAIR_RATIOS+=("$(calc "$o / $b")")
    printf '  pair %d: %s %.3f s, %s %.3f s\n' "$i" "$base_label" "$b" "$our_label" "$o"
  done
}

# median NUMBER...
median() {
  printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1}
    END {if (NR % 2) print a[(NR + 1) / 2]; else printf "%.4f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2}'
}

# max NUMBER...
max() {
  printf '%s\n' "$@" | sort -g | tail -1
}

# calc EXPR: the awk value of EXPR, e.g. calc "$a / $b".
calc() {
  awk "BEGIN {printf \"%.4f\", $1}"
}

# mib BYTES
mib() {
  awk -v b="$1" 'BEGIN {printf "%.1f MiB", b / 1048576}'
}

# result MEASUREMENT FIGURE TARGET CONDITION: records one row; CONDITION is an
# awk expression that holds when the target is met, or "" for a figure that
# only informs.
result() {
  local verdict=info
  if [[ -n $4 ]]; then
    if awk "BEGIN {exit !($4)}"; then verdict=pass; else verdict=fail; BENCH_FAILED=1; fi
  fi
  printf '%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$verdict" >>"$BENCH_RESULTS"
  printf '  %-50s %-36s %-30s %s\n' "$1" "$2" "$3" "$verdict"
}

# print_table FILE: the rows of FILE under one heading.
print_table() {
  awk -F'\t' '
    BEGIN {printf "%-52s %-36s %-30s %s\n", "measurement", "figure", "target", "result"}
    {printf "%-52s %-36s %-30s %s\n", $1, $2, $3, $4}' "$1"
}

bench_finish() {
  if [[ ${BENCH_ALONE:-0} == 1 ]]; then
    echo
    print_table "$BENCH_RESULTS"
  fi
  rm -rf "$WORK"  # counted in the time: removing a large home takes seconds
  echo "$(basename "$0"): $(($(date +%s) - BENCH_T0)) s"
  exit "$BENCH_FAILED"
}
