#!/usr/bin/env bash
# Fetches Debian packages with `apt-get download` and unpacks them (without installing) so that
# tests can use real files nobody here made. Nothing fetched is committed.
# Usage: scripts/fetch-debian-files.sh DEST PKG [PKG...]
# Each PKG is unpacked into DEST/PKG/ (its ./usr/... tree); DEST/debs/ keeps the archives.
# Safe to call from parallel test processes: one call at a time per DEST, and a package
# already unpacked is not fetched again.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 DEST PKG..." >&2; exit 2; }
DEST="$1"; shift
mkdir -p "$DEST/debs"
exec 9>"$DEST/.lock"
flock 9
for pkg in "$@"; do
  [[ -f "$DEST/$pkg/.done" ]] && continue
  deb=$(ls "$DEST/debs/${pkg}"_*.deb 2>/dev/null | head -1 || true)
  if [[ -z "$deb" ]]; then
    ok=0
    for attempt in 1 2 3; do
      if (cd "$DEST/debs" && apt-get download -q -o APT::Sandbox::User=root "$pkg" >/dev/null 2>&1); then
        ok=1; break
      fi
      # A machine whose package lists were never fetched knows no package yet.
      if [[ $attempt -eq 1 && $(id -u) -eq 0 ]]; then apt-get update -qq >/dev/null 2>&1 || true; fi
      sleep "$attempt"
    done
    [[ $ok -eq 1 ]] || { echo "fetch-debian-files: cannot download $pkg" >&2; exit 1; }
    deb=$(ls "$DEST/debs/${pkg}"_*.deb | head -1)
  fi
  rm -rf "$DEST/$pkg.tmp"
  mkdir -p "$DEST/$pkg.tmp"
  dpkg-deb -x "$deb" "$DEST/$pkg.tmp"
  rm -rf "$DEST/$pkg"
  mv "$DEST/$pkg.tmp" "$DEST/$pkg"
  touch "$DEST/$pkg/.done"
done
