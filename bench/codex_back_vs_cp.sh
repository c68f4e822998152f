#!/usr/bin/env bash
# Times the way back, `ostrivel migrate --from codex --to claude-code`, on a
# large Codex home against `cp -a` of that home. The Codex home is the one
# migrate writes from a generated Claude Code home without sessions (the
# 16x home of migrate_linear.sh by default). After one untimed warm-up pair it
# runs BENCH_PAIRS pairs, alternating which side goes first, page cache warmed
# and dirty pages flushed before every run, and reports the median of the
# per-pair time ratios (target 1.2x) and migrate's peak resident memory
# against the bytes of the Codex home. Then it times the way back from a home
# whose AGENTS.md is one large instruction, and reports its peak memory
# against that file's size (target 2x: the text read once, and at most one
# more copy of it on the way to CLAUDE.md).
#   bench/codex_back_vs_cp.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_PAIRS=7 [3]                timed pairs
#   BENCH_BACK_FILES=80000 [2000]    files of the generated Claude Code home
#   BENCH_AGENTS_MB=256 [16]         MB of the large AGENTS.md
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

pairs=${BENCH_PAIRS:-$(quick_or 3 7)}
files=${BENCH_BACK_FILES:-$(quick_or 2000 80000)}
agents_mb=${BENCH_AGENTS_MB:-$(quick_or 16 256)}

# codex_home CLAUDE-HOME CODEX-HOME: the Codex home migrate writes from it.
codex_home() {
  "$BIN" migrate --from claude-code --to codex --src "$1" --dst "$2" >/dev/null 2>&1
}

gen_home "$WORK/claude" --files "$files" --session-mb 0
codex_home "$WORK/claude" "$WORK/codex"
rm -rf "$WORK/claude"
home=$WORK/codex
out=$WORK/out
n_files=$(tree_files "$home")
bytes=$(tree_bytes "$home")
echo "codex home: $n_files files, $(mib "$bytes")"
side_before() { prepare "$home" "$out"; }
side_cp() { measure cp -a "$home" "$out"; }
side_migrate() { measure "$BIN" migrate --from codex --to claude-code --src "$home" --dst "$out"; }
alternating_pairs "$pairs" "cp -a" side_cp migrate side_migrate side_before
cp_s=("${PAIR_BASE_S[@]}")
mig_s=("${PAIR_OURS_S[@]}")
ratios=("${PAIR_RATIOS[@]}")
rss=("${PAIR_RSS[@]}")
rm -rf "$out" "$home"
ratio=$(median "${ratios[@]}")
peak=$(max "${rss[@]}")
result "codex->claude-code migrate/cp -a time" \
  "$(printf '%.2fx (%.2f s / %.2f s)' "$ratio" "$(median "${mig_s[@]}")" "$(median "${cp_s[@]}")")" \
  "<= 1.2x, median of $pairs pairs" "$ratio <= 1.2"
result "codex->claude-code peak RSS/carried" \
  "$(printf '%.3fx (%s of %s)' "$(calc "$peak * 1024 / $bytes")" "$(mib $((peak * 1024)))" "$(mib "$bytes")")" \
  "" ""

# A Claude Code home whose CLAUDE.md is one large instruction, with the
# identity headings the Codex writer lifts into pieces of its own.
mkdir -p "$WORK/big"
python3 - "$WORK/big/CLAUDE.md" "$agents_mb" <<'EOF'
import sys
line = "Prefer small diffs with a test that shows the change, and say why in the message.\n"
limit = int(sys.argv[2]) * 1024 * 1024
with open(sys.argv[1], "w") as f:
    f.write("# Mission\nShip safely.\n\n## Principles\n- Tests first\n\n## Voice\nPlain.\n\n")
    n = i = 0
    while n < limit:
        s = f"## Section {i}\n\n" if i % 1000 == 0 else line
        f.write(s)
        n += len(s)
        i += 1
EOF
codex_home "$WORK/big" "$WORK/bigcodex"
rm -rf "$WORK/big"
agents=$(stat -c %s "$WORK/bigcodex/AGENTS.md")
times=()
rss=()
for ((i = 0; i <= pairs / 2 + 1; i++)); do
  prepare "$WORK/bigcodex" "$out"
  measure "$BIN" migrate --from codex --to claude-code --src "$WORK/bigcodex" --dst "$out"
  if ((i > 0)); then times+=("$MEASURED_S"); rss+=("$MEASURED_KIB"); fi
done
rm -rf "$out" "$WORK/bigcodex"
peak=$(max "${rss[@]}")
result "codex->claude-code time, $(mib "$agents") AGENTS.md" \
  "$(printf '%.2f s' "$(median "${times[@]}")")" "" ""
result "codex->claude-code peak RSS/AGENTS.md size" \
  "$(printf '%.2fx (%s)' "$(calc "$peak * 1024 / $agents")" "$(mib $((peak * 1024)))")" \
  "<= 2x" "$peak * 1024 <= 2 * $agents"
bench_finish
