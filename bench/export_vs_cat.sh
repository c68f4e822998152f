#!/usr/bin/env bash
# Times `ostrivel export --include-sessions` of a generated home against `cat`
# of the same files, with a cold-ish and a warm run each. Prints wall times,
# the ratio and the peak resident memory of the export.
#   bench/export_vs_cat.sh [FILES] [SESSION_MB]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-20000}
mb=${2:-300}
./scripts/build >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrivel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 bench/gen_claude_home.py "$work/home" --files "$files" --session-mb "$mb"
echo "home: $(find "$work/home" -type f | wc -l) files, $(du -sh "$work/home" | cut -f1)"

now() { date +%s.%N; }
# Warm the page cache once so both sides read from memory.
find "$work/home" -type f -exec cat {} + >/dev/null
t0=$(now); find "$work/home" -type f -exec cat {} + >/dev/null; t1=$(now)
/usr/bin/time -f '%M' -o "$work/rss" build/release/ostrivel export --from claude-code \
  --root "$work/home" --out "$work/bundle.json" --include-sessions >/dev/null
t2=$(now)
build/release/ostrivel export --from claude-code --root "$work/home" --out "$work/bundle.json" \
  --include-sessions >/dev/null
t3=$(now)
cat_s=$(echo "$t1 - $t0" | bc -l); exp_s=$(echo "$t3 - $t2" | bc -l)
printf 'cat: %.2fs  export: %.2fs  ratio: %.2f  peak RSS: %s MiB  bundle: %s\n' \
  "$cat_s" "$exp_s" "$(echo "$exp_s / $cat_s" | bc -l)" "$(( $(cat "$work/rss") / 1024 ))" \
  "$(du -sh "$work/bundle.json" | cut -f1)"
