#!/usr/bin/env bash
# Runs the stress tests (label "stress"): repeats under CPU load, outside the default run.
# Usage: scripts/stress.sh [extra ctest arguments...]
#        scripts/stress.sh --busy N [extra ctest arguments...]
#   --busy N: the whole default test command (scripts/test.sh), N times in a row, beside
#   8 busy threads; every round runs, and any failing round fails the whole.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${1:-}" != "--busy" ]]; then
  exec "$ROOT/scripts/test.sh" -L stress "$@"
fi
ROUNDS="${2:?--busy needs a number of rounds}"
shift 2
BUSY=()
stop_busy() {
  for p in "${BUSY[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${BUSY[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap stop_busy EXIT
for _ in 1 2 3 4 5 6 7 8; do
  sh -c 'while :; do :; done' &
  BUSY+=("$!")
done
FAILED=0
for ((i = 1; i <= ROUNDS; ++i)); do
  echo "== stress round $i of $ROUNDS beside ${#BUSY[@]} busy threads"
  start=$SECONDS
  if "$ROOT/scripts/test.sh" "$@"; then
    echo "== round $i passed in $((SECONDS - start)) s"
  else
    echo "== round $i FAILED in $((SECONDS - start)) s"
    FAILED=$((FAILED + 1))
  fi
done
echo "== $FAILED of $ROUNDS rounds failed"
[[ $FAILED -eq 0 ]]
