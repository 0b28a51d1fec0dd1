# Sourced by examples/demo.sh and docs/screenshots.sh, which ./run calls
# with out/ built, Wine set up and BUILD exported: the build folder, the
# tree Wine runs here, and the patcher this machine can run: the shipped
# i686 one where the kernel runs 32-bit code, else the x86_64 test build of
# the same sources.
BUILD=${BUILD:-$PWD/build}
tree=${SP_WINE_TREE:-mingw}
if [ "$tree" = mingw ]; then stub=out/patcher.exe; else stub="$BUILD/mingw64/patcher.exe"; fi
