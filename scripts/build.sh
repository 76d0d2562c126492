#!/usr/bin/env bash
# Configures and builds the tree. Usage: scripts/build.sh [BUILD_DIR] [cmake options...]
# OLVAR_TARGETS (space-separated) limits the build to those targets.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
shift || true
cmake -S "$ROOT" -B "$BUILD" -G Ninja "$@" >/dev/null
TARGETS=()
for t in ${OLVAR_TARGETS:-}; do TARGETS+=(--target "$t"); done
cmake --build "$BUILD" -j "$(nproc)" "${TARGETS[@]}"
