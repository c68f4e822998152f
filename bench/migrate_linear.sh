#!/usr/bin/env bash
# Checks that migrate costs grow linearly: times `ostrivel migrate --from
# claude-code --to codex --include-sessions` of a home without sessions and of
# one with 16 times its files, for two layouts (the generator's usual mix, and
# memories as small files in one directory). Each home gets one untimed
# warm-up run and then BENCH_RUNS timed runs, the two sizes alternating, page
# cache warmed before each. Targets: the 16x home within 17x the median time of
# the 1x home, and peak memory growing by no more than the largest single
# output file grows.
#   bench/migrate_linear.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_RUNS=5 [3]                 timed runs per home
#   BENCH_LINEAR_FILES=5000 [500]    files of the 1x usual home
#   BENCH_LINEAR_MEMORIES=1000 [200] memories of the 1x small-memories home
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

runs=${BENCH_RUNS:-$(quick_or 3 5)}
files=${BENCH_LINEAR_FILES:-$(quick_or 500 5000)}
memories=${BENCH_LINEAR_MEMORIES:-$(quick_or 200 1000)}

# linear_bench LABEL GENERATOR-ARGS-OF-1x GENERATOR-ARGS-OF-16x
linear_bench() {
  local label=$1 small=$WORK/x1 large=$WORK/x16 out=$WORK/out i
  read -ra args1 <<<"$2"
  read -ra args16 <<<"$3"
  gen_home "$small" "${args1[@]}" --session-mb 0
  gen_home "$large" "${args16[@]}" --session-mb 0
  local f1 f16
  f1=$(tree_files "$small")
  f16=$(tree_files "$large")
  echo "$label: $f1 files ($(mib "$(tree_bytes "$small")")) and $f16 files ($(mib "$(tree_bytes "$large")"))"
  local -a t1=() t16=() r1=() r16=()
  local l1=0 l16=0
  for ((i = 0; i <= runs; i++)); do
    prepare "$small" "$out"
    measure "$BIN" migrate --from claude-code --to codex --include-sessions \
      --src "$small" --dst "$out"
    if ((i > 0)); then t1+=("$MEASURED_S"); r1+=("$MEASURED_KIB"); fi
    l1=$(largest_file "$out")
    prepare "$large" "$out"
    measure "$BIN" migrate --from claude-code --to codex --include-sessions \
      --src "$large" --dst "$out"
    if ((i > 0)); then
      t16+=("$MEASURED_S")
      r16+=("$MEASURED_KIB")
      printf '  run %d: 1x %.3f s, 16x %.3f s\n' "$i" "${t1[-1]}" "$MEASURED_S"
    fi
    l16=$(largest_file "$out")
  done
  rm -rf "$out" "$small" "$large"
  local m1 m16 p1 p16 drss dl
  m1=$(median "${t1[@]}")
  m16=$(median "${t16[@]}")
  p1=$(max "${r1[@]}")
  p16=$(max "${r16[@]}")
  drss=$(((p16 - p1) * 1024))
  dl=$((l16 - l1))
  result "migrate time 16x/1x files, $label" \
    "$(printf '%.1fx (%.2f s / %.3f s)' "$(calc "$m16 / $m1")" "$m16" "$m1")" \
    "<= 17x" "$m16 <= 17 * $m1"
  result "migrate peak RSS growth 1x->16x, $label" \
    "$(printf '%s (%s -> %s)' "$(mib "$drss")" "$(mib $((p1 * 1024)))" "$(mib $((p16 * 1024)))")" \
    "<= largest output growth $(mib "$dl")" "$drss <= $dl"
}

linear_bench "usual home" "--files $files" "--files $((16 * files))"
linear_bench "small-memories home" \
  "--files $((memories + memories / 5)) --memories $memories" \
  "--files $((16 * (memories + memories / 5))) --memories $((16 * memories))"
bench_finish
