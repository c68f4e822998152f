#!/usr/bin/env bash
# Times the Codex writer on a bundle of 10,000 memories and 1,000 skills
# against `cp -r` of the tree it wrote, in an optimised build of the tests.
#   bench/codex_write.sh [BUILD_DIR]   (default build/bench)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/bench}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j"$jobs" --target ostrivel_tests >/dev/null
"$dir/ostrivel_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='DISABLED_CodexWriterBench.*' | grep -E '^codex write:|OK|FAILED'
