#!/usr/bin/env bash
# Refuses shell commands that would delete the working tree.
input=$(cat)
if printf '%s' "$input" | grep -q 'rm -rf /'; then
  echo "blocked: destructive command" >&2
  exit 2
fi
exit 0
