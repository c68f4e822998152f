#!/usr/bin/env bash
# Times a second `ostrivel migrate --from claude-code --to codex
# --include-sessions --policy overwrite` of an unchanged generated home into
# the Codex home the first one wrote, against `cp -a` of the same Claude Code
# home. A second run of an unchanged source finds every file as it would write
# it and leaves it, so what it costs is the read of the source, the
# comparison, and the rollback snapshot of the target (a whole copy of it,
# flushed to disk): one copy's time is its floor. The snapshot each run leaves
# is removed, untimed, before the next. After one untimed warm-up pair it
# runs BENCH_PAIRS pairs, alternating which side goes first, with the page
# cache warmed and dirty pages flushed before every run. Reports the median of
# the per-pair time ratios (target 2.5x) and checks once that the target tree
# is the one a fresh migrate writes (the manifest's import time aside).
#   bench/second_migrate_vs_cp.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_PAIRS=7 [3]             timed pairs
#   BENCH_FILES=12000 [2000]      files of the home ...
#   BENCH_SESSION_MB=220 [30]     ... and MB of session logs in it
#   BENCH_SECOND_POLICY=overwrite  the second run's policy; strict keeps every
#                                  file and compares it with what it would write
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

pairs=${BENCH_PAIRS:-$(quick_or 3 7)}
files=${BENCH_FILES:-$(quick_or 2000 12000)}
session_mb=${BENCH_SESSION_MB:-$(quick_or 30 220)}
second_policy=${BENCH_SECOND_POLICY:-overwrite}

home=$WORK/home
target=$WORK/codex
copy=$WORK/copy
migrate_args=(migrate --from claude-code --to codex --include-sessions --src "$home")

gen_home "$home" --files "$files" --session-mb "$session_mb"
echo "home: $(tree_files "$home") files, $(mib "$(tree_bytes "$home")")"
"$BIN" "${migrate_args[@]}" --dst "$target" >/dev/null 2>&1
echo "codex home: $(tree_files "$target") files, $(mib "$(tree_bytes "$target")")"

side_before() {
  rm -rf "$target/.kestrove/rollback"
  warm "$target"
  prepare "$home" "$copy"
}
side_cp() { measure cp -a "$home" "$copy"; }
side_migrate() { measure "$BIN" "${migrate_args[@]}" --dst "$target" --policy "$second_policy"; }
alternating_pairs "$pairs" "cp -a" side_cp "second migrate" side_migrate side_before
cp_s=("${PAIR_BASE_S[@]}")
mig_s=("${PAIR_OURS_S[@]}")
ratios=("${PAIR_RATIOS[@]}")
rss=("${PAIR_RSS[@]}")
rm -rf "$copy" "$target/.kestrove/rollback"

# The tree a second run leaves is the one a fresh run writes. The fresh run
# goes to the same path: the Codex config names its own home.
mv "$target" "$WORK/second"
"$BIN" "${migrate_args[@]}" --dst "$target" >/dev/null 2>&1
same=1
if ! diff -r -q -x .kestrove -x kestrove-manifest.json "$WORK/second" "$target" >/dev/null; then
  same=0
  echo "  the second migrate's tree differs from a fresh migrate's:" >&2
  diff -r -q -x .kestrove -x kestrove-manifest.json "$WORK/second" "$target" | head -5 >&2 || true
fi
rm -rf "$WORK/second"

ratio=$(median "${ratios[@]}")
result "second migrate/cp -a time" \
  "$(printf '%.2fx (%.2f s / %.2f s)' "$ratio" "$(median "${mig_s[@]}")" "$(median "${cp_s[@]}")")" \
  "<= 2.5x, median of $pairs pairs" "$ratio <= 2.5"
result "second migrate tree = fresh migrate tree" "$( ((same)) && echo same || echo differs)" \
  "same" "$same == 1"
peak=$(max "${rss[@]}")
result "second migrate peak RSS" "$(mib $((peak * 1024)))" "-" ""
bench_finish
