#!/usr/bin/env bash
# The main job: set up the machine, build everything into build/, pack examples/sample into
# build/demo/sample.exe with `quorvane build` and show `quorvane list` of it. Once the extractor
# (build/win/extractor/ostrel.exe) is built, also run the archive under Wine, hermetically: a
# fresh prefix under build/demo, the Japanese locale, a display of its own, and show the files
# it unpacked into the prefix's Temp\by sample.exe.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QRV_BUILD:-$root/build}
build=$(mkdir -p "$build" && cd "$build" && pwd)
demo="$build/demo"

"$root/scripts/setup.sh"

cmake -S "$root" -B "$build"
cmake --build "$build" -j"$(nproc)"

quorvane="$build/cli/quorvane"
stub="$build/win/extractor/ostrel.exe"
rm -rf "$demo"
mkdir -p "$demo"

stub_args=()
if [ ! -f "$stub" ]; then
  # Without the extractor the archive still has the whole layout behind an empty image.
  echo "demo: the extractor is not built yet; packing behind an empty image" >&2
  : > "$demo/no-extractor.bin"
  stub_args=(--stub "$demo/no-extractor.bin")
fi

echo "== quorvane build"
"$quorvane" build --name "Quorvane サンプル" --folder "$root/examples/sample" \
  --out "$demo/sample.exe" --cmd "notepad.exe はじめに.txt" "${stub_args[@]}"
echo "== quorvane list build/demo/sample.exe"
"$quorvane" list "$demo/sample.exe"
echo "== quorvane verify build/demo/sample.exe"
"$quorvane" verify "$demo/sample.exe"
# The same settings from a settings file. Its paths are relative, as the window program reads
# them: the folder against the current directory, the archive (../../build/sample-qrv.exe)
# inside the folder, so this step needs the default build folder.
if [ "$build" = "$root/build" ]; then
  echo "== quorvane build examples/sample.qrv"
  (cd "$root" && "$quorvane" build examples/sample.qrv "${stub_args[@]}")
  "$quorvane" verify "$build/sample-qrv.exe"
fi

if [ ! -f "$stub" ]; then
  echo "demo: no extractor yet, so the archive is not run under Wine"
  exit 0
fi

# ---- the archive under Wine ---------------------------------------------------------------
export WINEPREFIX="$demo/wineprefix"
export LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINESERVER WINELOADER WINEARCH

xvfb_pid=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 800x600x24 -noreset -nolisten tcp 3>"$demo/display" \
  >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$demo/display" ] && break
  sleep 0.1
done
[ -s "$demo/display" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$demo/display")"

echo "== a fresh Wine prefix in build/demo/wineprefix"
wineboot -i >/dev/null 2>&1
wineserver -w

echo "== wine build/demo/sample.exe"
set +e
wine "$demo/sample.exe"
status=$?
set -e
echo "exit code $status"
sleep 2
import -window root "$demo/screen.png" 2>/dev/null || true

unpacked="$WINEPREFIX/drive_c/users/$(id -un)/Temp/by sample.exe"
echo "== the files in Temp\\by sample.exe"
if [ -d "$unpacked" ]; then
  ls -l "$unpacked"
  for f in "$root"/examples/sample/*; do
    cmp -s "$f" "$unpacked/$(basename "$f")" && echo "same bytes: $(basename "$f")"
  done
else
  echo "demo: nothing was unpacked" >&2
  exit 1
fi
echo "screenshot: build/demo/screen.png"
