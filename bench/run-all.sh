#!/usr/bin/env bash
# Builds the Release binary once, runs every speed and memory benchmark against
# it and prints one table: measurement, figure, target, pass/fail. Exits 1 when
# a figure missed its target or a benchmark broke down. The figures are wall
# times on a shared machine: run it on a quiet one before trusting a failure.
#   bench/run-all.sh [BUILD_DIR]   (default build/release)
# BENCH_QUICK=1 runs everything on small homes in well under a minute; each
# script lists its own size variables, which apply here too.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
if [[ ${BENCH_NO_BUILD:-0} != 1 || ! -x $dir/ostrivel ]]; then
  if [[ ! -f $dir/CMakeCache.txt ]]; then
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOSTRIVEL_TESTS=OFF >/dev/null
  fi
  cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target ostrivel >/dev/null
fi
BENCH_RESULTS=$(mktemp "${TMPDIR:-/tmp}/ostrivel-bench-results-XXXXXX")
trap 'rm -f "$BENCH_RESULTS"' EXIT
export BENCH_RESULTS BENCH_NO_BUILD=1

status=0
timings=()
for script in migrate_vs_cp second_migrate_vs_cp migrate_linear export_vs_cat codex_back_vs_cp scrub_org_vs_plain \
  huge_items huge_readers; do
  echo "== bench/$script.sh"
  t0=$(date +%s)
  rc=0
  "bench/$script.sh" "$dir" || rc=$?
  timings+=("$script.sh $(($(date +%s) - t0)) s")
  if ((rc > 1)); then
    printf '%s\t%s\t%s\t%s\n' "bench/$script.sh" "stopped with status $rc" "-" "fail" \
      >>"$BENCH_RESULTS"
  fi
  if ((rc != 0)); then status=1; fi
  echo
done

# shellcheck source-path=SCRIPTDIR source=lib.sh
source bench/lib.sh
print_table "$BENCH_RESULTS"
echo
took=$(printf '%s, ' "${timings[@]}")
echo "took: ${took%, }"
exit "$status"
