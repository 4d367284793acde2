#!/usr/bin/env bash
# Starts the window program, quorvane.exe, under Wine:  scripts/builder.sh [SETTINGS.qrv]
#
# The program runs in a Wine prefix of the user's, made on the first start
# (scripts/wine_prefix.py: the Japanese code page, the Japanese UI fonts mapped to the IPA
# fonts, winemenubuilder off) and then left as it is. A settings file given is opened by the
# program (its path handed over as Windows sees it). The exit code is the program's.
#
#   QRV_BUILDER     the program (default: <build>/win/builder/quorvane.exe)
#   QRV_BUILD       the build folder (default: build/ at the top of the repository)
#   QRV_WINEPREFIX  the prefix (default: ~/.local/share/quorvane/wine)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
exe=${QRV_BUILDER:-${QRV_BUILD:-$root/build}/win/builder/quorvane.exe}
prefix=${QRV_WINEPREFIX:-${HOME}/.local/share/quorvane/wine}

if [ $# -gt 1 ]; then
  echo "usage: scripts/builder.sh [SETTINGS.qrv]" >&2
  exit 2
fi
if [ ! -f "$exe" ]; then
  echo "builder.sh: the window program is not built: $exe is missing" >&2
  echo "builder.sh: build it with: cmake -S . -B build && cmake --build build" >&2
  exit 1
fi
if ! command -v wine >/dev/null 2>&1; then
  echo "builder.sh: wine is not installed; scripts/setup.sh installs it" >&2
  exit 1
fi

eval "$(python3 "$root/scripts/wine_prefix.py" env)"
export WINEPREFIX="$prefix"
python3 "$root/scripts/wine_prefix.py" prepare "$prefix"

args=()
if [ $# -eq 1 ]; then
  if ! settings=$(winepath -w "$(realpath -m -- "$1")" 2>/dev/null) || [ -z "$settings" ]; then
    echo "builder.sh: cannot give Wine the path of $1" >&2
    exit 1
  fi
  args=("$settings")
fi
exec wine "$exe" "${args[@]}"
