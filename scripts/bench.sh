#!/usr/bin/env bash
# Builds the benchmarks and runs them (all, or those named): scripts/bench.sh [bench_name...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/install-deps.sh" --bench
"$ROOT/scripts/build.sh" "$ROOT/build-bench" -DCMAKE_BUILD_TYPE=Release -DOLVAR_BUILD_BENCH=ON -DOLVAR_BUILD_TESTS=OFF
cd "$ROOT/build-bench/bench"
names=("$@")
[[ ${#names[@]} -gt 0 ]] || names=($(ls bench_* 2>/dev/null))
for b in "${names[@]}"; do
  echo "== $b"
  ./"$b"
done
