#!/usr/bin/env bash
# Runs the stress tests (label "stress"): repeats under CPU load, outside the default run.
# Usage: scripts/stress.sh [extra ctest arguments...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exec "$ROOT/scripts/test.sh" -L stress "$@"
