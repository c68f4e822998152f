#!/usr/bin/env bash
# Times a fresh `ostrivel migrate --from claude-code --to codex
# --include-sessions` of a generated home into an empty root against `cp -a`
# of the same home and against the same migrate by the build of an earlier
# commit, in one run: rounds of three runs (cp, this build, the earlier
# build), the order rotated from round to round, page cache warmed and dirty
# pages flushed before each run, a first round not counted. Reports the
# medians of the per-round ratios: this build against cp -a (target 1.15x)
# and against the earlier build (target 1.03x).
#   bench/migrate_vs_build.sh [BUILD_DIR]   (default build/release)
# Environment (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_BASE_REV=1c5266e  the earlier commit, built Release in a scratch
#                           worktree of this repository (its own build dir,
#                           kept in build/bench-base-<rev> for the next run)
#   BENCH_BASE_BIN=PATH     an earlier binary to use instead of building one
#   BENCH_ROUNDS=7 [3]      counted rounds
#   BENCH_FILES=12000 [2000]  files of the home ...
#   BENCH_SESSION_MB=200 [30] ... and MB of session logs in it
#   BENCH_HOME=DIR          measure this existing home instead (read only)
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

rounds=${BENCH_ROUNDS:-$(quick_or 3 7)}
files=${BENCH_FILES:-$(quick_or 2000 12000)}
session_mb=${BENCH_SESSION_MB:-$(quick_or 30 200)}
rev=${BENCH_BASE_REV:-1c5266e}

base_bin=${BENCH_BASE_BIN:-}
if [[ -z $base_bin ]]; then
  short=$(git rev-parse --short "$rev")
  base_dir=$PWD/build/bench-base-$short
  base_bin=$base_dir/build/ostrivel
  if [[ ! -x $base_bin ]]; then
    rm -rf "$base_dir"
    mkdir -p "$base_dir"
    git archive "$rev" | tar -x -C "$base_dir"
    cmake -S "$base_dir" -B "$base_dir/build" -DCMAKE_BUILD_TYPE=Release -DOSTRIVEL_TESTS=OFF \
      >/dev/null
    cmake --build "$base_dir/build" -j"$(nproc 2>/dev/null || echo 2)" --target ostrivel >/dev/null
  fi
fi

if [[ -n ${BENCH_HOME:-} ]]; then
  home=$BENCH_HOME
else
  home=$WORK/home
  gen_home "$home" --files "$files" --session-mb "$session_mb"
fi
out=$WORK/out
echo "home: $(tree_files "$home") files, $(mib "$(tree_bytes "$home")"); earlier build: $base_bin"

run_cp() { measure cp -a "$home" "$out"; }
run_ours() {
  measure "$BIN" migrate --from claude-code --to codex --include-sessions --src "$home" --dst "$out"
}
run_base() {
  measure "$base_bin" migrate --from claude-code --to codex --include-sessions --src "$home" \
    --dst "$out"
}

sides=(cp ours base)
cp_s=()
ours_s=()
base_s=()
vs_cp=()
vs_base=()
for ((i = 0; i <= rounds; i++)); do
  declare -A took=()
  for ((k = 0; k < 3; k++)); do
    side=${sides[$(((i + k) % 3))]}
    prepare "$home" "$out"
    "run_$side"
    took[$side]=$MEASURED_S
  done
  if ((i == 0)); then continue; fi  # the warm-up round
  cp_s+=("${took[cp]}")
  ours_s+=("${took[ours]}")
  base_s+=("${took[base]}")
  vs_cp+=("$(calc "${took[ours]} / ${took[cp]}")")
  vs_base+=("$(calc "${took[ours]} / ${took[base]}")")
  printf '  round %d: cp -a %.3f s, migrate %.3f s, earlier build %.3f s\n' "$i" \
    "${took[cp]}" "${took[ours]}" "${took[base]}"
  unset took
done
rm -rf "$out"

r_cp=$(median "${vs_cp[@]}")
r_base=$(median "${vs_base[@]}")
result "fresh migrate/cp -a time" \
  "$(printf '%.2fx (%.2f s / %.2f s)' "$r_cp" "$(median "${ours_s[@]}")" "$(median "${cp_s[@]}")")" \
  "<= 1.15x, median of $rounds rounds" "$r_cp <= 1.15"
result "fresh migrate/earlier build ($rev)" \
  "$(printf '%.2fx (%.2f s / %.2f s)' "$r_base" "$(median "${ours_s[@]}")" "$(median "${base_s[@]}")")" \
  "<= 1.03x, median of $rounds rounds" "$r_base <= 1.03"
bench_finish
