#!/usr/bin/env bash
# Times `ostrivel migrate --from claude-code --to codex --include-sessions` of a
# large generated home against `cp -a` of the same home, warm cache, best of
# RUNS each. Prints both wall times, their ratio, the peak resident memory of
# migrate, the bytes it carries (every regular file of the home, sessions
# included) and peak RSS / bytes carried.
#   bench/migrate_vs_cp.sh [HOME] [BUILD_DIR] [RUNS]
# HOME defaults to a fresh home of 20,000 files and 300 MB of sessions, removed
# afterwards; an existing HOME is reused as it is. BUILD_DIR defaults to
# build-bench (configured Release here).
set -euo pipefail
cd "$(dirname "$0")/.."
home=${1:-}
dir=${2:-build-bench}
runs=${3:-3}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$(nproc 2>/dev/null || echo 2)" --target ostrivel >/dev/null
bin=$dir/ostrivel
work=$(mktemp -d "${TMPDIR:-/tmp}/ostrivel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -z $home ]]; then
  home=$work/home
  python3 bench/gen_claude_home.py "$home" --files 20000 --session-mb 300
fi
files=$(find "$home" -type f | wc -l)
bytes=$(find "$home" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
echo "home: $home, $files files, $bytes bytes"

# Runs "$@" once per call into a fresh "$work/out", prints its wall seconds and
# leaves its peak RSS in KiB in "$work/rss".
timed() {
  rm -rf "$work/out"
  python3 - "$work/rss" "$@" <<'EOF'
import resource, subprocess, sys, time
t = time.monotonic()
subprocess.run(sys.argv[2:], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.monotonic() - t:.3f}")
open(sys.argv[1], "w").write(str(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
EOF
}
# Best wall time of one untimed warm-up and then $runs timed runs of "$@".
best() {
  timed "$@" >/dev/null
  for _ in $(seq "$runs"); do timed "$@"; done | sort -n | head -1
}

cp_s=$(best cp -a "$home" "$work/out")
mig_s=$(best "$bin" migrate --from claude-code --to codex --include-sessions \
  --src "$home" --dst "$work/out")
rss_kib=$(cat "$work/rss")  # one migrate per python3, so this is migrate's own peak
awk -v c="$cp_s" -v m="$mig_s" -v r="$rss_kib" -v b="$bytes" 'BEGIN {
  printf "cp -a: %.2fs  migrate: %.2fs  ratio: %.2f (target < 1.5)\n", c, m, m / c
  printf "peak RSS: %.1f MiB  carried: %.1f MiB  ratio: %.2f (target < 1.5)\n",
    r / 1024, b / 1048576, r * 1024 / b }'
