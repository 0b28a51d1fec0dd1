#!/usr/bin/env bash
# The demo: make a patcher from examples/demo.toml with selfpatch, make a
# target file for it, and run the patcher on it under Wine. On a display the
# user works the dialog; without one it runs in a virtual display, driven
# automatically, and its result box is printed and photographed.
# Called by ./run demo, which has built out/, set up Wine and exports BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-$PWD/build}
tree=${SP_WINE_TREE:-mingw}
demo="$BUILD/demo"
rm -rf "$demo"
mkdir -p "$demo"

# The patcher this machine can run: the shipped i686 one where the kernel
# runs 32-bit code, else the x86_64 test build of the same sources.
if [ "$tree" = mingw ]; then stub=out/patcher.exe; else stub="$BUILD/mingw64/patcher.exe"; fi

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
  shot="$demo/shot-request"
  shot_win=$("$WINE" winepath -w "$shot" 2>/dev/null)
  (
    # Photograph the first result box while the driver holds it open.
    for _ in $(seq 1 600); do
      if [ -e "$shot" ]; then
        import -window root "$demo/demo.png" 2>/dev/null || true
        rm -f "$shot"
        break
      fi
      sleep 0.1
    done
  ) &
  watcher=$!
  (cd "$demo" && "$WINE" "$BUILD/$tree/demo_driver.exe" demo-patch.exe "$target_win" "$shot_win") |
    iconv -f GBK -t UTF-8
  wait "$watcher" || true
  if [ -f "$demo/demo.png" ]; then echo "== screenshot of the result box: $demo/demo.png"; fi
fi

after=$(sha256sum <"$demo/demo-target.bin")
echo "== bytes that changed in the target (offset, old, new; octal):"
cmp -l examples/demo-original.bin "$demo/demo-target.bin" | head -n 20 || true
if [ "$before" != "$after" ]; then
  echo "== $demo/demo-target.bin was patched"
else
  echo "== the target is unchanged" >&2
  exit 1
fi
