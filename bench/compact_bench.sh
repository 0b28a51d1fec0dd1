#!/usr/bin/env bash
# Compact programs against the general delta tools, on three pairs of real
# programs: two builds of a small program with a code change (built here),
# and the MinGW runtime's libgcc_s_dw2-1.dll and libstdc++-6.dll of the
# win32 and the posix thread models. For each: selfpatch's patch block
# beside bsdiff's patch and xdelta3's (-9 -S djw), as sizes and as ratios,
# diff's time as a ratio to bsdiff's, and apply's time as a ratio to a plain
# read-and-write of the new file (dd in 1 MiB blocks), all timed in this one
# run. Each time is CPU time, user and system, the least of several runs:
# three for diff and bsdiff, nine for apply and the copy (putting the old
# file back in between is not counted). apply's includes its checks of the
# file before and after, and decoding the program. Beside them, for scale,
# apply's time over that of bspatch and xdelta3 -d applying their patches.
# The goals: the block at most 2x bsdiff's patch, diff no slower than bsdiff,
# apply at most 2x the copy.
# Usage: compact_bench.sh SELFPATCH STUB WORKDIR
set -euo pipefail
tool=$1 stub=$2 work=$3
mkdir -p "$work"
cd "$work"

# The small program: the fix adds a check early in the file, so that the
# code after it moves and the addresses in it change.
cat >sample.c <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
static int table[256];
static unsigned Mix(unsigned x) { return (x * 2654435761u) >> 7; }
#ifdef FIXED
static int Clamp(int x) { return x < 0 ? 0 : x > 99 ? 99 : x; }
static int Check(const char* s) { return s && strlen(s) < 200 ? Clamp((int)strlen(s)) : -1; }
#endif
static int Sum(const char* s) {
#ifdef FIXED
    int n = Check(s);
#else
    int n = 0;
#endif
    while (*s) n += Mix((unsigned char)*s++);
    return n;
}
static void Report(const char* name, int value) { printf("%-20s %8d\n", name, value); }
int main(int argc, char** argv) {
    for (int i = 0; i < 256; i++) table[i] = Mix(i) ^ Sum(argv[0]);
    for (int i = 1; i < argc; i++) Report(argv[i], Sum(argv[i]) + table[i & 255]);
    qsort(table, 256, sizeof table[0], (int (*)(const void*, const void*))strcmp);
    return argc > 3 ? table[5] : 0;
}
C
i686-w64-mingw32-gcc -O2 -o sample-old.exe sample.c
i686-w64-mingw32-gcc -O2 -DFIXED -o sample-new.exe sample.c

runtime=/usr/lib/gcc/i686-w64-mingw32/12
pairs=(
  "small program (built here)|sample-old.exe|sample-new.exe"
  "libgcc_s_dw2-1.dll win32 -> posix|$runtime-win32/libgcc_s_dw2-1.dll|$runtime-posix/libgcc_s_dw2-1.dll"
  "libstdc++-6.dll win32 -> posix|$runtime-win32/libstdc++-6.dll|$runtime-posix/libstdc++-6.dll"
)


# The least CPU time (user and system, in seconds) of RUNS runs of a
# command, with a file copied into place before each run and not counted
# (SOURCE -: none): least_cpu RUNS SOURCE PLACE COMMAND...
least_cpu() {
  python3 - "$@" <<'PY'
import resource, shutil, subprocess, sys
runs, source, place, command = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
def spent():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime
best = None
for _ in range(runs):
    if source != "-":
        shutil.copyfile(source, place)
    before = spent()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = spent() - before
    best = t if best is None else min(best, t)
print("%.4f" % best)
PY
}
size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-34s %10s %10s %10s %8s %8s %9s %9s %8s %8s %9s %9s\n' pair selfpatch bsdiff xdelta3 vs-bsd vs-xd3 \
  diff-s bsdiff-s time apply vs-bspat vs-xd3-d
met=1
for p in "${pairs[@]}"; do
  IFS='|' read -r name old new <<<"$p"
  line=$("$tool" diff "$old" "$new" -o patcher.exe --stub "$stub" | grep '^wrote ')
  block=$(sed -n 's/.*patch block \([0-9]*\)).*/\1/p' <<<"$line")
  ours=$(least_cpu 3 - - "$tool" diff "$old" "$new" -o patcher.exe --stub "$stub")
  theirs=$(least_cpu 3 - - bsdiff "$old" "$new" bs.patch)
  xdelta3 -f -9 -S djw -e -s "$old" "$new" xd.patch
  bs=$(size bs.patch) xd=$(size xd.patch)
  vsb=$(ratio "$block" "$bs") vsx=$(ratio "$block" "$xd") vst=$(ratio "$ours" "$theirs")
  applied=$(least_cpu 9 "$old" target.bin "$tool" apply --no-backup patcher.exe target.bin)
  cmp -s target.bin "$new" || { echo "apply did not make the new file of $name" >&2; exit 1; }
  copied=$(least_cpu 9 "$new" copy.bin dd if="$new" of=copy.bin bs=1M)
  vsa=$(ratio "$applied" "$copied")
  # The peers applying their own patches, for scale (no goal).
  bspatched=$(least_cpu 3 - - bspatch "$old" peer.bin bs.patch)
  xdpatched=$(least_cpu 3 - - xdelta3 -f -d -s "$old" xd.patch peer.bin)
  printf '%-34s %10d %10d %10d %8s %8s %9.2f %9.2f %8s %8s %9s %9s\n' "$name" "$block" "$bs" "$xd" \
    "$vsb" "$vsx" "$ours" "$theirs" "$vst" "$vsa" "$(ratio "$applied" "$bspatched")" \
    "$(ratio "$applied" "$xdpatched")"
  awk -v s="$vsb" -v t="$vst" -v a="$vsa" 'BEGIN { exit !(s <= 2 && t <= 1 && a <= 2) }' || met=0
done
echo "(sizes in bytes: selfpatch's patch block with its trailer, the peers' patch files;"
echo " vs-bsd, vs-xd3: the block as a ratio to their patches; diff-s, bsdiff-s: CPU seconds;"
echo " time: diff's time over bsdiff's;"
echo " apply: apply's CPU time over that of reading and writing the new file;"
echo " vs-bspat, vs-xd3-d: apply's CPU time over bspatch's and xdelta3 -d's applying theirs)"
if [ "$met" = 1 ]; then
  echo "goals met: every block at most 2x bsdiff's patch, diff no slower, apply at most 2x the copy"
else
  echo "goals missed on at least one pair (block over 2x bsdiff's patch, diff slower, or apply over 2x the copy)"
fi
