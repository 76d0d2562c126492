#!/usr/bin/env bash
# Installs what is missing, builds, starts the local site with the demo content
# on 127.0.0.1 and runs the program against it; the site stops when the program ends.
# OLVAR_RUN_BUILD names the build folder (default build-run); OLVAR_RUN_NO_INSTALL=1
# skips the package check. The run keeps its own configuration and documents folder
# below the build folder unless XDG_CONFIG_HOME is set.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${OLVAR_RUN_BUILD:-$ROOT/build-run}"
if [[ -z "${OLVAR_RUN_NO_INSTALL:-}" ]]; then
  "$ROOT/scripts/install-deps.sh"
fi
OLVAR_TARGETS="olvarvideo olvar-site" "$ROOT/scripts/build.sh" "$BUILD" -DOLVAR_BUILD_TESTS=OFF

RUN_DIR="$BUILD/run"
mkdir -p "$RUN_DIR"
# When the demo content changed since the last run, its database and the program's cached copies
# of it (view resource, catalogue caches, pictures) in the run's own documents folder start afresh.
CONTENT_STAMP="$( (find "$ROOT/resources/site" "$ROOT/tools/olvar-site/demo" -type f -print0 | sort -z |
  xargs -0 md5sum) | md5sum | cut -d' ' -f1)"
if [[ "$(cat "$RUN_DIR/content.md5" 2>/dev/null)" != "$CONTENT_STAMP" ]]; then
  rm -f "$RUN_DIR/site.sqlite"
  rm -rf "$RUN_DIR/Documents/olvarvideo/data" "$RUN_DIR/Documents/olvarvideo/thmb"
  echo "$CONTENT_STAMP" > "$RUN_DIR/content.md5"
fi
PORT_FILE="$RUN_DIR/site.port"
rm -f "$PORT_FILE"
# The site serves a copy of the demo content with the lesson videos made here once.
SITE_ROOT="$RUN_DIR/site"
mkdir -p "$SITE_ROOT"
cp -r "$ROOT/resources/site/." "$SITE_ROOT/"
make_lesson() {  # name, seconds, tone of the second track
  local out="$SITE_ROOT/dav/demo/$1.mp4"
  [[ -s "$out" ]] && return 0
  ffmpeg -nostdin -y -hide_banner -loglevel error \
    -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440" -f lavfi -i "sine=frequency=$3" \
    -t "$2" -map 0:v -map 1:a -map 2:a -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac \
    -movflags +faststart "$out.part.mp4" && mv "$out.part.mp4" "$out"
}
make_lesson lesson1 20 660
make_lesson lesson2 15 550
# Each demo score's music track (longer than the score) and the metronome clicks,
# 48 kHz stereo 16-bit as the score mixer takes them.
make_track() {  # score name, seconds, tone
  local out="$SITE_ROOT/dav/dava/$1.mp4"
  [[ -s "$out" ]] && return 0
  ffmpeg -nostdin -y -hide_banner -loglevel error \
    -f lavfi -i "sine=frequency=$3:sample_rate=48000:beep_factor=2" -t "$2" -ac 2 -c:a aac -b:a 128k \
    -movflags +faststart "$out.part.mp4" && mv "$out.part.mp4" "$out"
}
make_track demo-tune 24 262
make_track demo-six-eight 14 330
make_track demo-scale 10 392
make_click() {  # name, tone
  local out="$SITE_ROOT/dav/dava/$1.wav"
  [[ -s "$out" ]] && return 0
  ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i "sine=frequency=$2:sample_rate=48000" \
    -t 0.05 -ac 2 -c:a pcm_s16le -map_metadata -1 -fflags +bitexact -flags:a +bitexact \
    "$out.part.wav" && mv "$out.part.wav" "$out"
}
make_click beat0 1500
make_click beat1 1000
# The cover pictures of the demo scores, lesson and book levels.
"$ROOT/tools/olvar-site/demo/covers.sh" "$SITE_ROOT"
"$BUILD/tools/olvar-site/olvar-site" --host 127.0.0.1 --port 0 --root "$SITE_ROOT" \
  --db "$RUN_DIR/site.sqlite" --demo > "$PORT_FILE" &
SITE_PID=$!
stop_site() { kill "$SITE_PID" 2>/dev/null || true; wait "$SITE_PID" 2>/dev/null || true; }
trap stop_site EXIT
for _ in $(seq 1 100); do
  [[ -s "$PORT_FILE" ]] && break
  kill -0 "$SITE_PID" 2>/dev/null || { echo "the local site did not start" >&2; exit 1; }
  sleep 0.1
done
PORT="$(head -n1 "$PORT_FILE" | tr -dc '0-9')"
[[ -n "$PORT" ]] || { echo "the local site gave no port" >&2; exit 1; }
SITE="http://127.0.0.1:$PORT"

export OLVAR_WEBDB_BASE_URL="$SITE/pelo/data/"
export OLVAR_VIEW_RES_BASE="$SITE/dav/"
export OLVAR_VIEW_RES_URL="$SITE/pelo/view/bvResZellView.json"
# The messaging platform's QR login against the site (its demo mode scans the code by itself).
for key in WX_OPEN_BASE WX_POLL_BASE WX_API_BASE; do export "OLVAR_$key=$SITE"; done
export OLVAR_WX_QR_APP_ID="${OLVAR_WX_QR_APP_ID:-wx00000000000000d0}"
export OLVAR_WX_APP_ID="${OLVAR_WX_APP_ID:-wx00000000000000d1}"
# Feedback goes to the site's team-chat webhook.
export OLVAR_BOT_BASE_URL="$SITE"
export OLVAR_BOT_WEBHOOK_TOKEN="${OLVAR_BOT_WEBHOOK_TOKEN:-00000000-0000-4000-8000-00000000d0d0}"
# A configuration of the run's own (with its documents folder) unless the user chose one.
if [[ -z "${XDG_CONFIG_HOME:-}" ]]; then
  export XDG_CONFIG_HOME="$RUN_DIR/config"
  mkdir -p "$XDG_CONFIG_HOME" "$RUN_DIR/Documents"
  printf 'XDG_DOCUMENTS_DIR="%s"\n' "$RUN_DIR/Documents" > "$XDG_CONFIG_HOME/user-dirs.dirs"
fi
"$BUILD/app/olvarvideo" "$@"
