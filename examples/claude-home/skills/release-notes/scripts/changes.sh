#!/usr/bin/env bash
# Lists merge commits since the most recent tag.
set -euo pipefail
last=$(git describe --tags --abbrev=0 2>/dev/null || git rev-list --max-parents=0 HEAD)
git log --merges --format='%s' "${last}..HEAD"
