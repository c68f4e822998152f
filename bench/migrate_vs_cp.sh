#!/usr/bin/env bash
# Times `ostrivel migrate --from claude-code --to codex --include-sessions`
# against `cp -a` of the same home, on two generated homes: the generator's
# usual mix, and a home whose memories are many small files in one directory.
# After one untimed warm-up pair it runs BENCH_PAIRS pairs, alternating which
# side goes first, with the page cache warmed and dirty pages flushed before
# every run. Reports the median of the per-pair time ratios (target 1.2x) and
# migrate's peak resident memory against the bytes it carries, every regular
# file of the home (target 0.3x).
#   bench/migrate_vs_cp.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_PAIRS=7 [3]             timed pairs per home
#   BENCH_FILES=20000 [2000]      files of the usual home ...
#   BENCH_SESSION_MB=300 [30]     ... and MB of session logs in it
#   BENCH_MEMORIES=10000 [1000]   memories in projects/-/memory of the second
#                                 home (300 bytes each, a fifth more files of
#                                 other kinds beside them) ...
#   BENCH_MEMORIES_SESSION_MB=100 [10]  ... and MB of session logs in it
#   BENCH_HOME=DIR                measure this existing home instead (read only)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

pairs=${BENCH_PAIRS:-$(quick_or 3 7)}
files=${BENCH_FILES:-$(quick_or 2000 20000)}
session_mb=${BENCH_SESSION_MB:-$(quick_or 30 300)}
memories=${BENCH_MEMORIES:-$(quick_or 1000 10000)}
memories_mb=${BENCH_MEMORIES_SESSION_MB:-$(quick_or 10 100)}

# pair_bench LABEL HOME
pair_bench() {
  local label=$1 home=$2 out=$WORK/out i side
  local n_files bytes
  n_files=$(tree_files "$home")
  bytes=$(tree_bytes "$home")
  echo "$label: $n_files files, $(mib "$bytes")"
  side_before() { prepare "$home" "$out"; }
  side_cp() { measure cp -a "$home" "$out"; }
  side_migrate() {
    measure "$BIN" migrate --from claude-code --to codex --include-sessions --src "$home" --dst "$out"
  }
  alternating_pairs "$pairs" "cp -a" side_cp migrate side_migrate side_before
  local -a cp_s=("${PAIR_BASE_S[@]}") mig_s=("${PAIR_OURS_S[@]}") ratios=("${PAIR_RATIOS[@]}")
  local -a rss=("${PAIR_RSS[@]}")
  rm -rf "$out"
  local ratio peak
  ratio=$(median "${ratios[@]}")
  peak=$(max "${rss[@]}")
  result "migrate/cp -a time, $label" \
    "$(printf '%.2fx (%.2f s / %.2f s)' "$ratio" "$(median "${mig_s[@]}")" "$(median "${cp_s[@]}")")" \
    "<= 1.2x, median of $pairs pairs" "$ratio <= 1.2"
  result "migrate peak RSS/carried, $label" \
    "$(printf '%.3fx (%s of %s)' "$(calc "$peak * 1024 / $bytes")" "$(mib $((peak * 1024)))" "$(mib "$bytes")")" \
    "<= 0.3x" "$peak * 1024 <= 0.3 * $bytes"
}

if [[ -n ${BENCH_HOME:-} ]]; then
  pair_bench "home $(basename "$BENCH_HOME")" "$BENCH_HOME"
else
  gen_home "$WORK/usual" --files "$files" --session-mb "$session_mb"
  pair_bench "usual home" "$WORK/usual"
  rm -rf "$WORK/usual"
  gen_home "$WORK/memories" --files $((memories + memories / 5)) --memories "$memories" \
    --memory-bytes 300 --session-mb "$memories_mb"
  pair_bench "small-memories home" "$WORK/memories"
fi
bench_finish
