#!/usr/bin/env bash
# The compressed build (format 2) against 7-Zip's strongest setting, on two payloads:
#   program: the first 175 i386 Wine DLLs by name, debug sections stripped (about 57 MiB)
#   text:    this repository's tracked files and /usr/share/doc without its .gz files
# Each run builds with `quorvane build --compress=LEVEL` and `7z a -mx9` (all cores both),
# round-robin, every output deleted after it is measured; sizes compare the whole archive
# (the format-2 extractor that `quorvane` carries included) with the .7z alone.
# Also: random data, which must come out stored (at most stored + 64 bytes), and the build's
# peak memory on the program payload.
#
#   bench/compress.sh [--runs N] [--levels "6 9"] [--quorvane PATH]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
runs=5
levels="6 9"
quorvane=${QRV_QUORVANE:-$here/build/cli/quorvane}
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --levels) levels=$2; shift 2 ;;
    --quorvane) quorvane=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
command -v 7z >/dev/null || { echo "7z is missing (p7zip-full)" >&2; exit 1; }

work=$(mktemp -d /tmp/qrv-compress-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/text/repo" "$work/text/doc" "$work/random"
ls /usr/lib/i386-linux-gnu/wine/i386-windows/*.dll | sort | head -175 | while read -r f; do
  i686-w64-mingw32-strip --strip-debug -o "$work/program/$(basename "$f")" "$f"
done
(cd "$here" && git ls-files -z | xargs -0 cp --parents -t "$work/text/repo" 2>/dev/null || true)
(cd /usr/share/doc && find . -type f ! -name '*.gz' -print0 | xargs -0 cp --parents -t "$work/text/doc" 2>/dev/null || true)
# Names that Windows takes for one (index.html beside Index.html) cannot go into one archive:
# the later of each pair is left out of the payload.
python3 - "$work/text" <<'PY'
import os, sys
seen = set()
for root, dirs, files in os.walk(sys.argv[1]):
    dirs.sort(); files.sort()
    for name in files + dirs:
        key = os.path.join(root, name).upper()
        if key in seen:
            p = os.path.join(root, name)
            if os.path.isfile(p) or os.path.islink(p): os.remove(p)
        seen.add(key)
PY
head -c $((16 << 20)) /dev/urandom > "$work/random/noise.bin"

median() { sort -g | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; printf "%s %s %s\n", a[1], m, a[NR]}'; }
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

echo "payload sizes: program $(du -sb "$work/program" | cut -f1) bytes, $(ls "$work/program" | wc -l) files;" \
     "text $(du -sb "$work/text" | cut -f1) bytes, $(find "$work/text" -type f | wc -l) files"
for payload in program text; do
  : > "$work/7z.t"; : > "$work/7z.s"
  for L in $levels; do : > "$work/q$L.t"; : > "$work/q$L.s"; done
  for run in $(seq "$runs"); do
    find "$work/$payload" -type f -exec cat {} + > /dev/null  # the inputs warm before each run
    seconds 7z a -mx9 -bd -bso0 "$work/out.7z" "$work/$payload" >> "$work/7z.t"
    stat -c %s "$work/out.7z" >> "$work/7z.s"; rm -f "$work/out.7z"
    for L in $levels; do
      find "$work/$payload" -type f -exec cat {} + > /dev/null
      seconds "$quorvane" build --name bench --folder "$work/$payload" --out "$work/out.exe" \
        --compress="$L" -q >> "$work/q$L.t"
      stat -c %s "$work/out.exe" >> "$work/q$L.s"; rm -f "$work/out.exe"
    done
  done
  read -r zmin zmed zmax < <(median < "$work/7z.t")
  zsize=$(head -1 "$work/7z.s")
  echo "$payload: 7z a -mx9 ${zmed} s (${zmin}-${zmax}), ${zsize} bytes"
  for L in $levels; do
    read -r qmin qmed qmax < <(median < "$work/q$L.t")
    qsize=$(head -1 "$work/q$L.s")
    # Time ratios run by run (each against the 7z run beside it), then their spread.
    ratios=$(paste "$work/q$L.t" "$work/7z.t" | awk '{printf "%.3f\n", $1/$2}' | median)
    echo "$payload: --compress=$L ${qmed} s (${qmin}-${qmax}), ${qsize} bytes;" \
         "size $(awk -v a="$qsize" -v b="$zsize" 'BEGIN{printf "%.4f", a/b}')x of 7z;" \
         "time x of 7z (min median max): $ratios"
  done
done

# Peak memory of the build at each level (the encoders' match finders side by side).
for L in $levels; do
  kb=$(/usr/bin/time -f %M "$quorvane" build --name bench --folder "$work/program" --out "$work/out.exe" \
    --compress="$L" -q 2>&1 >/dev/null | tail -1)
  rm -f "$work/out.exe"
  echo "program: --compress=$L peak memory $((kb / 1024)) MiB"
done

# Random data: stored, at most the stored archive + 64 bytes.
"$quorvane" build --name bench --folder "$work/random" --out "$work/out.exe" -q --compress
# The stored layout: image, header (45 + the name), the directory as stored, the files, trailer.
stored=$("$quorvane" list --json "$work/out.exe" | python3 -c '
import json, sys
j = json.load(sys.stdin)
print(j["headerOffset"] + 45 + len(j["name"].encode()) + j["directoryPackedSize"] + j["unpackedSize"] + 16)')
echo "random: $(stat -c %s "$work/out.exe") bytes, stored layout $stored bytes; method: $("$quorvane" list "$work/out.exe" | head -1)"
