#!/usr/bin/env bash
# Times `ostrivel export --from claude-code --include-sessions` of a generated
# home against reading every file of it once (`find -exec cat` into
# /dev/null), then `ostrivel import --to codex` of the bundle it wrote. After
# one untimed warm-up, BENCH_RUNS timed runs of each, with the page cache
# warmed before every run; export and cat alternate in pairs. Targets: export
# within 2x the time of the read (median of the per-pair ratios), and the peak
# resident memory of both export and import within 1.2x the bundle's size
# plus the largest single item (the largest file of the home), and below 2x
# the bundle's size.
#   bench/export_vs_cat.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_RUNS=5 [3]            timed runs of each command
#   BENCH_FILES=20000 [2000]    files of the home ...
#   BENCH_SESSION_MB=300 [30]   ... and MB of session logs in it
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

runs=${BENCH_RUNS:-$(quick_or 3 5)}
files=${BENCH_FILES:-$(quick_or 2000 20000)}
session_mb=${BENCH_SESSION_MB:-$(quick_or 30 300)}

home=$WORK/home
bundle=$WORK/bundle.json
imported=$WORK/imported
gen_home "$home" --files "$files" --session-mb "$session_mb"
largest=$(largest_file "$home")
echo "home: $(tree_files "$home") files, $(mib "$(tree_bytes "$home")"), largest file $(mib "$largest")"

side_before() { prepare "$home" "$WORK/none"; }
side_cat() { measure find "$home" -type f -exec cat {} +; }
side_export() {
  measure "$BIN" export --from claude-code --root "$home" --out "$bundle" --include-sessions
}
alternating_pairs "$runs" read side_cat export side_export side_before
cat_s=("${PAIR_BASE_S[@]}")
exp_s=("${PAIR_OURS_S[@]}")
ratios=("${PAIR_RATIOS[@]}")
exp_rss=("${PAIR_RSS[@]}")
declare -a imp_s=() imp_rss=()
bundle_bytes=$(stat -c %s "$bundle")
echo "bundle: $(mib "$bundle_bytes")"

for ((i = 0; i <= runs; i++)); do
  prepare "$bundle" "$imported"
  measure "$BIN" import --to codex --root "$imported" --in "$bundle"
  if ((i == 0)); then continue; fi
  imp_s+=("$MEASURED_S")
  imp_rss+=("$MEASURED_KIB")
  printf '  import %d: %.3f s\n' "$i" "$MEASURED_S"
done
rm -rf "$imported"

ratio=$(median "${ratios[@]}")
result "export/read-every-file time" \
  "$(printf '%.2fx (%.2f s / %.2f s)' "$ratio" "$(median "${exp_s[@]}")" "$(median "${cat_s[@]}")")" \
  "<= 2x, median of $runs pairs" "$ratio <= 2"
limit=$(calc "1.2 * $bundle_bytes + $largest")
for side in export import; do
  if [[ $side == export ]]; then peak=$(max "${exp_rss[@]}"); else peak=$(max "${imp_rss[@]}"); fi
  result "$side peak RSS/bundle size" \
    "$(printf '%.3fx (%s of %s)' "$(calc "$peak * 1024 / $bundle_bytes")" \
      "$(mib $((peak * 1024)))" "$(mib "$bundle_bytes")")" \
    "<= 1.2x + $(mib "$largest"), < 2x" "$peak * 1024 <= $limit && $peak * 1024 < 2 * $bundle_bytes"
done
result "import time" "$(printf '%.2f s (median of %d)' "$(median "${imp_s[@]}")" "$runs")" "-" ""
bench_finish
