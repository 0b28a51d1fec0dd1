#!/usr/bin/env bash
# Renders the patcher's dialogs to the pictures in docs/:
#   main-1step.png   the main dialog of a one-step patch (docs/shots/one-step.toml)
#   main-3steps.png  the main dialog of a three-step patch (docs/shots/three-steps.toml)
#   about.png        the About box of the three-step patch, with its two links
#   main-1step-en_US.png  the one-step patch's main dialog again under en_US.UTF-8
#                    (code page 1252): the same Chinese texts, decoded as GBK
# Each patcher is built with out/selfpatch and opened under Wine in a Wine
# desktop window, where Wine draws the title bars itself (a bare X server has
# no window manager to do it); the demo's driver opens the dialog or the
# About box and tells the window's rectangle, and the screen is cut to it.
# Called by ./run screenshots, which has built out/, started the display,
# set up Wine (the zh_CN locale, the CJK font) and exports BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
. examples/wine_stub.sh
work="$BUILD/shots"
rm -rf "$work"
mkdir -p "$work"

driver="$BUILD/$tree/demo_driver.exe"
[ -f "$driver" ] || { echo "no $driver: build the $tree tree first" >&2; exit 1; }

request="$work/shot-request"
request_win=$("$WINE" winepath -w "$request" 2>/dev/null)

# shoot DESCRIPTION POSE PICTURE: builds the patcher, poses it and saves the
# window as docs/PICTURE.
shoot() {
  local description=$1 pose=$2 picture=$3 name
  name=$(basename "$description" .toml)
  out/selfpatch build "$description" -o "$work/$name.exe" --stub "$stub" >/dev/null
  rm -f "$request"
  (cd "$work" && "$WINE" explorer /desktop=selfpatch-shots,800x600 \
    "$driver" --pose "$pose" "$name.exe" "$request_win") &
  local running=$! geometry=""
  for _ in $(seq 1 300); do
    if [ -s "$request" ]; then
      geometry=$(cat "$request")
      break
    fi
    sleep 0.1
  done
  if [ -z "$geometry" ]; then
    echo "no $pose window appeared for $description" >&2
    rm -f "$request"
    wait "$running" || true
    return 1
  fi
  # The Wine desktop lies at the top left of the screen, so its window
  # rectangles are screen rectangles. No time stamps in the file: the
  # picture changes only when the pixels do.
  import -window root -crop "$geometry" +repage "$work/$picture"
  rm -f "$request"
  wait "$running" || { echo "the patcher of $description did not end well" >&2; return 1; }
  convert "$work/$picture" -strip "docs/$picture"
  echo "docs/$picture: $geometry"
}

shoot docs/shots/one-step.toml main main-1step.png
shoot docs/shots/three-steps.toml main main-3steps.png
shoot docs/shots/three-steps.toml about about.png
# The dialogs ask for "宋体", which Windows has in every language since Vista. The
# Wine prefix has no font of that name: under zh_CN Wine falls back to a
# Chinese font, under en_US to a Latin one without the glyphs. Naming the
# font that stands for it makes the English picture show what an English
# Windows shows.
"$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
  /v "宋体" /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8 shoot docs/shots/one-step.toml main main-1step-en_US.png
