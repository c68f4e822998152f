#!/usr/bin/env bash
# Peak resident memory of `ostrivel migrate --from claude-code --to codex` and
# of `ostrivel import --to codex` (of the bundle `export` writes) on a small
# Claude Code home that holds one huge item: a skill whose SKILL.md has
# BENCH_SKILL_MB MB, a CLAUDE.md of BENCH_HUGE_MB MB, or a memory of
# BENCH_HUGE_MB MB on one line. The target is 1.2x the item plus what the same
# home needs with that item a few bytes long (measured the same way), so a
# body is held once and never copied whole on its way into its file.
#   bench/huge_items.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_SKILL_MB=100 [10]    MB of the huge SKILL.md
#   BENCH_HUGE_MB=1024 [64]    MB of the huge CLAUDE.md and of the memory
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

skill_mb=${BENCH_SKILL_MB:-$(quick_or 10 100)}
huge_mb=${BENCH_HUGE_MB:-$(quick_or 64 1024)}

# peaks DIR: sets MIGRATE_KIB and IMPORT_KIB, the peak RSS of a migrate of the
# home at DIR and of an import of its bundle.
peaks() {
  local dir=$1
  rm -rf "$WORK/out" "$WORK/imported" "$WORK/bundle.json"
  warm "$dir"
  measure "$BIN" migrate --from claude-code --to codex --src "$dir" --dst "$WORK/out"
  MIGRATE_KIB=$MEASURED_KIB
  rm -rf "$WORK/out"
  "$BIN" export --from claude-code --root "$dir" --out "$WORK/bundle.json" >/dev/null 2>&1
  measure "$BIN" import --to codex --root "$WORK/imported" --in "$WORK/bundle.json"
  IMPORT_KIB=$MEASURED_KIB
  rm -rf "$WORK/imported" "$WORK/bundle.json"
}

for case in "skill $skill_mb" "instruction $huge_mb" "memory $huge_mb"; do
  read -r kind mb <<<"$case"
  bytes=$((mb * 1024 * 1024))
  huge_item_home "$kind" 100 "$WORK/small"
  peaks "$WORK/small"
  base_migrate=$MIGRATE_KIB base_import=$IMPORT_KIB
  rm -rf "$WORK/small"
  huge_item_home "$kind" "$bytes" "$WORK/huge"
  peaks "$WORK/huge"
  rm -rf "$WORK/huge"
  echo "$kind of $(mib "$bytes"): migrate $(mib $((MIGRATE_KIB * 1024))) (small home" \
    "$(mib $((base_migrate * 1024)))), import $(mib $((IMPORT_KIB * 1024))) (small home" \
    "$(mib $((base_import * 1024))))"
  for side in migrate import; do
    if [[ $side == migrate ]]; then peak=$MIGRATE_KIB base=$base_migrate; else peak=$IMPORT_KIB base=$base_import; fi
    result "$side peak RSS, one $(mib "$bytes") $kind" \
      "$(printf '%.2fx the item (%s)' "$(calc "$peak * 1024 / $bytes")" "$(mib $((peak * 1024)))")" \
      "<= 1.2x + $(mib $((base * 1024)))" "$peak * 1024 <= 1.2 * $bytes + $base * 1024"
  done
done
bench_finish
