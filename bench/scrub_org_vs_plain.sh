#!/usr/bin/env bash
# Times `ostrivel migrate --from claude-code --to codex --include-sessions
# --scrub-org NAME` against the same migrate without `--scrub-org`, on the
# generator's usual home and on one whose session lines take the shape of
# Claude Code's own (every line with its working directory under the home
# directory, which the home-path rule looks at): the cost of scrubbing every
# text and session line with the organisation rules and the credential
# matcher. After one untimed
# warm-up pair it runs BENCH_PAIRS pairs, alternating which side goes first,
# with the page cache warmed before every run. Reports the median of the
# per-pair time ratios (target 1.5x).
#   bench/scrub_org_vs_plain.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_PAIRS=5 [3]             timed pairs
#   BENCH_FILES=20000 [2000]      files of the home ...
#   BENCH_SESSION_MB=300 [30]     ... and MB of session logs in it
#   BENCH_HOME=DIR                measure this existing home instead (read only)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

pairs=${BENCH_PAIRS:-$(quick_or 3 5)}
files=${BENCH_FILES:-$(quick_or 2000 20000)}
session_mb=${BENCH_SESSION_MB:-$(quick_or 30 300)}

scrub_bench() {
  local label=$1 home=$2 out=$WORK/out
  echo "$label: $(tree_files "$home") files, $(mib "$(tree_bytes "$home")")"
  side_before() { prepare "$home" "$out"; }
  side_plain() {
    measure "$BIN" migrate --from claude-code --to codex --include-sessions --src "$home" --dst "$out"
  }
  side_scrub() {
    measure "$BIN" migrate --from claude-code --to codex --include-sessions --src "$home" \
      --dst "$out" --scrub-org Acme
  }
  alternating_pairs "$pairs" "migrate" side_plain "migrate --scrub-org" side_scrub side_before
  local -a plain_s=("${PAIR_BASE_S[@]}") scrub_s=("${PAIR_OURS_S[@]}") ratios=("${PAIR_RATIOS[@]}")
  rm -rf "$out"
  local ratio
  ratio=$(median "${ratios[@]}")
  result "migrate --scrub-org/migrate time, $label" \
    "$(printf '%.2fx (%.2f s / %.2f s)' "$ratio" "$(median "${scrub_s[@]}")" "$(median "${plain_s[@]}")")" \
    "<= 1.5x, median of $pairs pairs" "$ratio <= 1.5"
}

if [[ -n ${BENCH_HOME:-} ]]; then
  scrub_bench "home $(basename "$BENCH_HOME")" "$BENCH_HOME"
else
  gen_home "$WORK/usual" --files "$files" --session-mb "$session_mb"
  scrub_bench "usual home" "$WORK/usual"
  rm -rf "$WORK/usual"
  gen_home "$WORK/real" --files "$files" --session-mb "$session_mb" --real-sessions
  scrub_bench "home with real-shaped session lines" "$WORK/real"
  rm -rf "$WORK/real"
fi
bench_finish
