#!/bin/sh
# Seed inputs of the fuzz targets made by the ffmpeg CLI: tiny files of each
# container layout the parsers meet. Usage: make_seeds.sh OUTDIR
# Made once per build tree; without ffmpeg the committed inputs run alone.
set -u
OUT="$1"
[ -f "$OUT/.done" ] && exit 0
# Every target gets its folder (libFuzzer refuses a missing one).
for t in json zip mp4 flv ts hls exif ssdp soap midi; do mkdir -p "$OUT/$t"; done
command -v ffmpeg >/dev/null || exit 0
SRC="-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -f lavfi -i sine=frequency=440:sample_rate=8000:duration=1"
ENC="-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p -c:a aac -b:a 16k"
ff() { ffmpeg -nostdin -v error -y $SRC $ENC "$@"; }
ff -movflags +faststart "$OUT/mp4/faststart.mp4"
ff "$OUT/mp4/moov_end.mp4"
ff -movflags frag_keyframe+empty_moov "$OUT/mp4/fragmented.mp4"
ff -movflags frag_keyframe+empty_moov+global_sidx "$OUT/mp4/fragmented_sidx.mp4"
ff -f flv "$OUT/flv/plain.flv"
ff -flvflags add_keyframe_index -f flv "$OUT/flv/index.flv"
ff -f mpegts "$OUT/ts/plain.ts"
ff -f hls -hls_time 0.5 -hls_playlist_type vod -hls_segment_filename "$OUT/hls/seg%d.ts" "$OUT/hls/vod.m3u8"
ff -f hls -hls_time 0.5 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
   -hls_segment_filename "$OUT/hls/frag%d.m4s" "$OUT/hls/fmp4.m3u8"
# The segments themselves are media, not playlists.
mv "$OUT/hls/seg0.ts" "$OUT/ts/segment.ts" 2>/dev/null
mv "$OUT/hls/init.mp4" "$OUT/mp4/hls_init.mp4" 2>/dev/null
rm -f "$OUT"/hls/*.ts "$OUT"/hls/*.m4s
touch "$OUT/.done"
