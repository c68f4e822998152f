#!/usr/bin/env bash
# Peak resident memory of every writer on a small Claude Code home that holds
# one huge item, for every kind of item a writer carries: a skill's body, a
# memory's body (on one line), an agent's prompt, a command's body, the
# CLAUDE.md instructions, and a skill whose front matter holds one huge line
# (a field of its own), and a skill, an agent and a memory whose description
# is one huge line (a skill's stands among its front matter too, and twice in
# the bundle file; a command has no description of its own). Each item goes
# into each of the thirteen targets twice: by `migrate --from claude-code`
# (every target but Claude Code itself) and by `import` of the bundle
# `export` writes. The target is 1.3x the item plus what the same home needs
# with that item a few bytes long (measured the same way), so a writer holds
# a body once and writes it in parts, never building its file's text as one
# string.
#   bench/huge_writers.sh [BUILD_DIR]   (default build/release)
# Sizes (quick values under BENCH_QUICK=1 in brackets):
#   BENCH_WRITER_MB=256 [32]   MB of the huge item
#   BENCH_WRITERS=REGEX        only the cases "<kind> <target> <side>" that match
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "$0")/lib.sh"
bench_init "$@"

item_mb=${BENCH_WRITER_MB:-$(quick_or 32 256)}
only=${BENCH_WRITERS:-.}

kinds=(skill memory agent command instruction frontmatter description agent-description
  memory-description)
targets=(claude-code codex cursor copilot aider continue cline roo goose zed chatgpt claude-ai openclaw)

# peaks KIND DIR: sets PEAK[<target> <side>] for every case of KIND wanted,
# the peak RSS (KiB) of a migrate of the home at DIR and of an import of its
# bundle into each target.
declare -A PEAK
peaks() {
  local kind=$1 dir=$2 target
  warm "$dir"
  "$BIN" export --from claude-code --root "$dir" --out "$WORK/bundle.json" >/dev/null 2>&1
  for target in "${targets[@]}"; do
    if [[ $target != claude-code && "$kind $target migrate" =~ $only ]]; then
      rm -rf "$WORK/out"
      measure "$BIN" migrate --from claude-code --to "$target" --src "$dir" --dst "$WORK/out"
      PEAK[$target migrate]=$MEASURED_KIB
    fi
    if [[ "$kind $target import" =~ $only ]]; then
      rm -rf "$WORK/out"
      measure "$BIN" import --to "$target" --root "$WORK/out" --in "$WORK/bundle.json"
      PEAK[$target import]=$MEASURED_KIB
    fi
  done
  rm -rf "$WORK/out" "$WORK/bundle.json"
}

bytes=$((item_mb * 1024 * 1024))
for kind in "${kinds[@]}"; do
  wanted=0
  for target in "${targets[@]}"; do
    for side in migrate import; do [[ "$kind $target $side" =~ $only ]] && wanted=1; done
  done
  ((wanted)) || continue
  huge_item_home "$kind" 100 "$WORK/small"
  PEAK=()
  peaks "$kind" "$WORK/small"
  declare -A base=()
  for key in "${!PEAK[@]}"; do base[$key]=${PEAK[$key]}; done
  rm -rf "$WORK/small"
  huge_item_home "$kind" "$bytes" "$WORK/huge"
  PEAK=()
  peaks "$kind" "$WORK/huge"
  rm -rf "$WORK/huge"
  factor=1.3
  for target in "${targets[@]}"; do
    for side in migrate import; do
      [[ -n ${PEAK[$target $side]:-} ]] || continue
      peak=${PEAK[$target $side]} small=${base[$target $side]}
      result "$kind -> $target ($side), one $(mib "$bytes")" \
        "$(printf '%.2fx the item (%s)' "$(calc "$peak * 1024 / $bytes")" "$(mib $((peak * 1024)))")" \
        "<= ${factor}x + $(mib $((small * 1024)))" "$peak * 1024 <= $factor * $bytes + $small * 1024"
    done
  done
  unset base
done
bench_finish
