#!/usr/bin/env bash
# Makes the cover pictures that the demo rows of seed.sql name (scores, the lesson video,
# book and course levels) and the demo login's avatar below a site folder: each is an SVG written here and rendered to
# PNG by rsvg-convert. The SVG stays beside its PNG; a picture whose SVG did not change is
# kept. Usage: covers.sh SITE_ROOT
set -euo pipefail
[[ $# -eq 1 ]] || { echo "usage: covers.sh SITE_ROOT" >&2; exit 2; }
SITE="$1"
command -v rsvg-convert >/dev/null || { echo "covers: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }

FONT='font-family="DejaVu Sans"'
SVG=""
W=0
H=0

begin() {  # width, height, gradient from, gradient to
  W=$1 H=$2
  SVG="<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"$W\" height=\"$H\" viewBox=\"0 0 $W $H\">
<defs><linearGradient id=\"bg\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"$3\"/><stop offset=\"1\" stop-color=\"$4\"/></linearGradient>
<radialGradient id=\"glow\" cx=\"0.8\" cy=\"0.2\" r=\"0.7\"><stop offset=\"0\" stop-color=\"#fff\" stop-opacity=\"0.26\"/><stop offset=\"1\" stop-color=\"#fff\" stop-opacity=\"0\"/></radialGradient></defs>
<rect width=\"$W\" height=\"$H\" fill=\"url(#bg)\"/><rect width=\"$W\" height=\"$H\" fill=\"url(#glow)\"/>
"
}
add() { SVG+="$1
"; }
staff() {  # top line y: five lines 16 apart across the picture
  local y=$1 s=""
  for i in 0 1 2 3 4; do s+="<line x1=\"0\" y1=\"$((y + i * 16))\" x2=\"$W\" y2=\"$((y + i * 16))\"/>"; done
  add "<g stroke=\"#fff\" stroke-opacity=\"0.35\" stroke-width=\"2\">$s</g>"
}
notes() {  # top line y, "x:step ..." (step 0 the bottom line, 8 px a step), colour; stems up
  local y=$1 s="" x p ny
  for n in $2; do
    x=${n%%:*} p=${n##*:} ny=$((y + 64 - p * 8))
    s+="<g transform=\"translate($x,$ny)\"><ellipse rx=\"11\" ry=\"8\" transform=\"rotate(-20)\"/>"
    s+="<rect x=\"8\" y=\"-52\" width=\"3\" height=\"52\"/></g>"
  done
  add "<g fill=\"$3\">$s</g>"
}
beat() {  # drum grid of eight steps: hi-hat, snare, kick rows ("x" where struck), colour
  local s="" i
  for i in 0 1 2 3 4 5 6 7; do
    local x=$((40 + i * 42))
    [[ "${1:i:1}" != x ]] || s+="<text x=\"$((x - 9))\" y=\"170\" $FONT font-weight=\"bold\" font-size=\"26\">×</text>"
    [[ "${2:i:1}" != x ]] || s+="<rect x=\"$((x - 11))\" y=\"188\" width=\"22\" height=\"22\" rx=\"4\"/>"
    [[ "${3:i:1}" != x ]] || s+="<circle cx=\"$x\" cy=\"240\" r=\"12\"/>"
  done
  add "<g stroke=\"#fff\" stroke-opacity=\"0.25\" stroke-width=\"2\"><line x1=\"0\" y1=\"178\" x2=\"$W\" y2=\"178\"/><line x1=\"0\" y1=\"224\" x2=\"$W\" y2=\"224\"/></g>"
  add "<g fill=\"$4\" fill-opacity=\"0.92\">$s</g>"
}
title() {  # text, second line, size
  local size=${3:-34}
  add "<text x=\"24\" y=\"$((16 + size))\" $FONT font-weight=\"bold\" font-size=\"$size\" fill=\"#fff\">$1</text>"
  [[ -z "$2" ]] || add "<text x=\"24\" y=\"$((16 + size + 30))\" $FONT font-size=\"18\" fill=\"#fff\" fill-opacity=\"0.8\">$2</text>"
}
star() {  # centre x, y, radius, colour
  add "<path transform=\"translate($1,$2) scale($(awk "BEGIN{print $3/20}"))\" fill=\"$4\"
 d=\"M0 -20 L5.9 -8.1 19 -6.2 9.5 3.1 11.8 16.2 0 10 -11.8 16.2 -9.5 3.1 -19 -6.2 -5.9 -8.1Z\"/>"
}
keys() {  # keyboard along the bottom: top y, key width
  local y=$1 k=$2 s="" x=0 i=0
  while ((x < W)); do
    s+="<rect x=\"$x\" y=\"$y\" width=\"$((k - 2))\" height=\"$((H - y))\" rx=\"3\" fill=\"#fbfbf7\"/>"
    x=$((x + k)) i=$((i + 1))
  done
  x=0 i=0
  while ((x < W)); do
    case $((i % 7)) in 0 | 1 | 3 | 4 | 5)
      s+="<rect x=\"$((x + k * 2 / 3))\" y=\"$y\" width=\"$((k * 2 / 3))\" height=\"$(((H - y) * 3 / 5))\" rx=\"2\" fill=\"#1d1d24\"/>" ;;
    esac
    x=$((x + k)) i=$((i + 1))
  done
  add "$s"
}
badge() {  # level number in a circle at the top right
  add "<circle cx=\"$((W - 46))\" cy=\"46\" r=\"28\" fill=\"#fff\" fill-opacity=\"0.92\"/>"
  add "<text x=\"$((W - 46))\" y=\"58\" text-anchor=\"middle\" $FONT font-weight=\"bold\" font-size=\"34\" fill=\"$2\">$1</text>"
}
drum() {  # a snare with two sticks, centre x, top y, colour of the shell
  local cx=$1 y=$2
  add "<g><line x1=\"$((cx - 70))\" y1=\"$((y - 50))\" x2=\"$((cx + 6))\" y2=\"$((y + 6))\" stroke=\"#f1d9a8\" stroke-width=\"7\" stroke-linecap=\"round\"/>
<line x1=\"$((cx + 70))\" y1=\"$((y - 50))\" x2=\"$((cx - 6))\" y2=\"$((y + 6))\" stroke=\"#f1d9a8\" stroke-width=\"7\" stroke-linecap=\"round\"/>
<rect x=\"$((cx - 60))\" y=\"$y\" width=\"120\" height=\"46\" fill=\"$3\"/>
<ellipse cx=\"$cx\" cy=\"$((y + 46))\" rx=\"60\" ry=\"14\" fill=\"$3\"/>
<g stroke=\"#fff\" stroke-opacity=\"0.7\" stroke-width=\"3\"><line x1=\"$((cx - 40))\" y1=\"$((y + 4))\" x2=\"$((cx - 40))\" y2=\"$((y + 54))\"/><line x1=\"$cx\" y1=\"$((y + 4))\" x2=\"$cx\" y2=\"$((y + 58))\"/><line x1=\"$((cx + 40))\" y1=\"$((y + 4))\" x2=\"$((cx + 40))\" y2=\"$((y + 54))\"/></g>
<ellipse cx=\"$cx\" cy=\"$y\" rx=\"60\" ry=\"14\" fill=\"#f4f4f0\" stroke=\"#c9c9c0\" stroke-width=\"2\"/></g>"
}
play() {  # a round play button, centre x, y, radius
  add "<circle cx=\"$1\" cy=\"$2\" r=\"$3\" fill=\"#fff\" fill-opacity=\"0.9\"/>
<path d=\"M$(($1 - $3 * 3 / 10)) $(($2 - $3 * 4 / 10)) L$(($1 + $3 * 5 / 10)) $2 L$(($1 - $3 * 3 / 10)) $(($2 + $3 * 4 / 10))Z\" fill=\"$4\"/>"
}
finish() {  # path of the PNG below the site folder
  local png="$SITE/$1" svg="$SITE/${1%.png}.svg"
  SVG+="</svg>"
  mkdir -p "$(dirname "$png")"
  if [[ -s "$png" && -f "$svg" && "$(cat "$svg")" == "$SVG" ]]; then return 0; fi
  printf '%s' "$SVG" > "$svg"
  rsvg-convert -o "$png.part" "$svg" && mv "$png.part" "$png"
}

# Scores: "thumb" of dava_list, fetched as dav/dava/<thumb>; 10:7 like the score tiles.
# Each grid is the score's first groove bar in eighths: hi-hat (t), snare (S), bass (B).
begin 400 280 '#1b2a6b' '#5a3ba8'
beat ........ ..x...x. x...x... '#fff'
title 'Dum-Tak Basics' 'dum tak dum tak'
finish dav/dava/demo/dum-tak.png

begin 400 280 '#b5441f' '#f0a23a'
beat ........ ..x...x. x...x... '#fff'
add '<g fill="none" stroke="#fff" stroke-opacity="0.5" stroke-width="3"><rect x="322" y="90" width="48" height="48" rx="6"/><line x1="334" y1="102" x2="358" y2="102"/><line x1="334" y1="114" x2="358" y2="114"/><line x1="334" y1="126" x2="350" y2="126"/></g>'
title 'MIDI Groove' 'Read from a MIDI file'
finish dav/dava/demo/midi-groove.png

begin 400 280 '#0d5a52' '#34a88e'
beat ........ ..x...x. x...x... '#e8fff7'
add '<g fill="none" stroke="#fff" stroke-opacity="0.55" stroke-width="3"><circle cx="346" cy="112" r="26"/><line x1="346" y1="112" x2="346" y2="94"/><line x1="346" y1="112" x2="358" y2="119"/></g>'
title 'Slow Dum-Tak' '72 BPM'
finish dav/dava/demo/slow-dum-tak.png

begin 400 280 '#7c2550' '#d76b8f'
beat ..x.x. ...x.. x..... '#fff'
add '<text x="360" y="112" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="34" fill="#fff" fill-opacity="0.9">6</text>
<text x="360" y="142" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="34" fill="#fff" fill-opacity="0.9">8</text>'
title 'Six-Eight Groove' 'In six'
finish dav/dava/demo/six-eight.png

begin 400 280 '#1f5a23' '#86b94c'
beat .xxx.xxx ....x... x....... '#fff'
title 'Half-Time Groove' 'Snare on three'
finish dav/dava/demo/half-time.png

begin 400 280 '#3a0a0f' '#c4262e'
beat .x.x...x ..x...x. x...xx.. '#fff'
title 'Rock Beat 1' 'Eighths on the hi-hat'
finish dav/dava/demo/rock-beat.png

begin 400 280 '#221654' '#7b3fb0'
add '<g fill="#ffcf4a" fill-opacity="0.85"><ellipse cx="300" cy="80" rx="26" ry="10"/><ellipse cx="350" cy="104" rx="22" ry="9"/></g>'
beat .x.x.x.x ..x...x. x...x... '#ffcf4a'
title 'Tom Fill Etude' 'Groove, then a fill'
finish dav/dava/demo/tom-fill.png

begin 400 280 '#0c1533' '#34507e'
add '<text x="360" y="112" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="34" fill="#fff" fill-opacity="0.9">3</text>
<text x="360" y="142" text-anchor="middle" font-family="DejaVu Serif" font-weight="bold" font-size="34" fill="#fff" fill-opacity="0.9">4</text>'
beat ...... ..x.x. x..... '#e9ecff'
title 'Drum Waltz' 'One, two, three'
finish dav/dava/demo/waltz.png

# The lesson video of dava_class (its thumb is used as it stands, below dav/).
begin 400 280 '#123c73' '#3b8fd9'
keys 200 40
play 318 110 40 '#1f5fa8'
title 'First lesson' 'Posture and hands' 30
finish dav/dava/demo/lesson1.png

# Book and course levels: "thumb" of book_level, fetched as dav/<thumb>; square entries.
book() {  # file, title, level, from, to, motif
  begin 240 240 "$4" "$5"
  case $6 in
    keys) keys 168 30 ;;
    drum) drum 120 150 '#8b1e1e' ;;
    pages) add '<g transform="translate(60,118)"><rect x="0" y="0" width="120" height="86" rx="6" fill="#fff" fill-opacity="0.92"/>
<line x1="60" y1="4" x2="60" y2="82" stroke="#9aa4b5" stroke-width="2"/>
<g stroke="#9aa4b5" stroke-width="2"><line x1="10" y1="20" x2="50" y2="20"/><line x1="10" y1="32" x2="50" y2="32"/><line x1="10" y1="44" x2="50" y2="44"/><line x1="70" y1="20" x2="110" y2="20"/><line x1="70" y1="32" x2="110" y2="32"/><line x1="70" y1="44" x2="110" y2="44"/></g>
<ellipse cx="84" cy="64" rx="6" ry="4.5" fill="#3a4a66"/><rect x="88" y="38" width="2" height="26" fill="#3a4a66"/></g>' ;;
  esac
  title "$2" "" 28
  badge "$3" "$4"
  finish "$1"
}
book dav/book/demo-1.png 'Demo' 1 '#1f4a63' '#3f93b3' pages
book dav/book/demo-2.png 'Demo' 2 '#33276a' '#6d58c0' pages
book dav/book/piano-1.png 'Piano' 1 '#6b3415' '#c47a3a' keys
book dav/book/piano-2.png 'Piano' 2 '#3f1a55' '#9a52ad' keys
book dav/book/drum-1.png 'Drums' 1 '#1c4030' '#3c9463' drum
book dav/book/songs-1.png 'Songs' 1 '#5a1f3c' '#c2527f' pages

# The demo login's avatar ("headimgurl" of the site's demo user) and the program's fallback
# for a user without one; square, shown round.
avatar() {  # file, from, to, colour of the figure
  begin 160 160 "$2" "$3"
  add "<g fill=\"$4\"><circle cx=\"80\" cy=\"62\" r=\"30\"/><path d=\"M22 160 C22 112 50 100 80 100 C110 100 138 112 138 160Z\"/></g>"
  finish "$1"
}
avatar pelo/icon/demo.png '#2f6fd0' '#7a4fd6' '#f3f0ff'
avatar pelo/icon/pelov.png '#3a4150' '#5b6478' '#c9cfdb'
