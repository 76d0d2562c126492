#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with CTest.
# Usage: scripts/test.sh [--sanitize | --tsan] [extra ctest arguments...]
# GL tests run on a private Xvfb display; audio tests use SDL's dummy driver.
# --sanitize: ASan/UBSan build in build-asan/; --tsan: ThreadSanitizer build in
# build-tsan/ (any report fails the test; tests/tsan.supp holds only system libraries).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${1:-}" == "--sanitize" ]]; then
  shift
  BUILD="$ROOT/build-asan"
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=Debug -DOLVAR_SANITIZE=ON)
  # The sanitizer run covers the libraries named here (all when empty).
  export OLVAR_TARGETS="${OLVAR_SAN_TARGETS-}"
  # No tracking of dynamic TLS blocks: the leak checker's walk over them crashes now and
  # then at exit in processes with Mesa's threads ("Tracer caught signal 11"); the blocks
  # stay reachable through glibc's own table, which it still scans.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
  export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
elif [[ "${1:-}" == "--tsan" ]]; then
  shift
  BUILD="$ROOT/build-tsan"
  CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOLVAR_TSAN=ON)
  # The thread-sanitizer run covers the libraries named here (all when empty).
  export OLVAR_TARGETS="${OLVAR_TSAN_TARGETS-}"
  export TSAN_OPTIONS="suppressions=$ROOT/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0"
fi

"$ROOT/scripts/install-deps.sh" --test
"$ROOT/scripts/build.sh" "$BUILD" "${CMAKE_ARGS[@]}"

export SDL_AUDIODRIVER=dummy
# No session bus in the test run: SDL would otherwise try to auto-launch one and can
# block on it for minutes.
export DBUS_SESSION_BUS_ADDRESS="${OLVAR_TEST_DBUS:-unix:path=/nonexistent/olvar-test-bus}"
# Stress runs stay out of the default run (scripts/stress.sh runs them).
LABELS=(-LE stress)
for a in "$@"; do [[ "$a" == -L* ]] && LABELS=(); done
CTEST=(ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)" --timeout 600 "${LABELS[@]}" "$@")
if [[ -z "${DISPLAY:-}" ]] && command -v xvfb-run >/dev/null; then
  export OLVAR_REQUIRE_DISPLAY=1
  exec xvfb-run -a -s '-noreset -screen 0 1280x800x24 -nolisten tcp' "${CTEST[@]}"
fi
exec "${CTEST[@]}"
