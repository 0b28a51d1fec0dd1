#!/usr/bin/env bash
# The demo: make a patcher from examples/demo.toml with selfpatch, make a
# target file for it, and run the patcher on it under Wine. On a display the
# user works the dialog; without one it runs in a virtual display, driven
# automatically, and its result box is printed and photographed.
# Called by ./run demo, which has built out/, set up Wine and exports BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
. examples/wine_stub.sh
demo="$BUILD/demo"
rm -rf "$demo"
mkdir -p "$demo"


cp examples/demo-original.bin "$demo/demo-target.bin"
out/selfpatch build examples/demo.toml -o "$demo/demo-patch.exe" --stub "$stub"
echo "== the patcher holds:"
out/selfpatch inspect "$demo/demo-patch.exe"
before=$(sha256sum <"$demo/demo-target.bin")

target_win=$("$WINE" winepath -w "$demo/demo-target.bin" 2>/dev/null)
if [ -n "${SP_USER_DISPLAY:-}" ]; then
  echo "== running the patcher on your display: press Start for each step"
  (cd "$demo" && "$WINE" demo-patch.exe "$target_win")
else
  echo "== running the patcher in a virtual display, driven automatically"
  # A Wine desktop window of its own: Wine then draws the title bars itself,
  # which no window manager does in a bare X server.
  desk=640x480
  shot="$demo/shot-request"
  shot_win=$("$WINE" winepath -w "$shot" 2>/dev/null)
  (
    # Photograph the first result box while the driver holds it open.
    for _ in $(seq 1 600); do
      if [ -e "$shot" ]; then
        import -window root -crop "$desk+0+0" +repage "$demo/demo.png" 2>/dev/null || true
        rm -f "$shot"
        break
      fi
      sleep 0.1
    done
  ) &
  watcher=$!
  (cd "$demo" && "$WINE" explorer /desktop=selfpatch-demo,$desk \
    "$BUILD/$tree/demo_driver.exe" demo-patch.exe "$target_win" "$shot_win") |
    iconv -f GBK -t UTF-8
  wait "$watcher" || true
  if [ -f "$demo/demo.png" ]; then echo "== screenshot of the result box: $demo/demo.png"; fi
fi

after=$(sha256sum <"$demo/demo-target.bin")
echo "== bytes that changed in the target (offset: old -> new, hex):"
# cmp -l gives one line per byte (1-based offset, octal values); runs of
# neighbouring bytes are joined into one line.
cmp -l examples/demo-original.bin "$demo/demo-target.bin" | awk '
  function oct(s,  v, i) { v = 0; for (i = 1; i <= length(s); i++) v = v * 8 + substr(s, i, 1); return v }
  function flush() { if (n) printf "  0x%04X: %s -> %s\n", first, old, new; n = 0 }
  { at = $1 - 1; o = sprintf("%02X", oct($2)); w = sprintf("%02X", oct($3))
    if (n && at == last + 1) { old = old " " o; new = new " " w }
    else { flush(); first = at; old = o; new = w }
    last = at; n++ }
  END { flush() }' || true
# The game's title, the first of its texts (GBK, zero-terminated, at 0x400).
title() { dd if="$1" bs=1 skip=1024 count=64 status=none | tr '\0' '\n' | head -n 1 | iconv -f GBK -t UTF-8; }
echo "== the game's title text: $(title examples/demo-original.bin) -> $(title "$demo/demo-target.bin")"
if [ "$before" != "$after" ]; then
  echo "== $demo/demo-target.bin was patched"
else
  echo "== the target is unchanged" >&2
  exit 1
fi
