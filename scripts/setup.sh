#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need, from Debian's packages only.
# Idempotent: packages already present are skipped, the locale is generated once.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive

native=(cmake g++ make googletest libgtest-dev clang libclang-rt-14-dev
        pkg-config liblzma-dev zlib1g-dev
        g++-mingw-w64-i686 binutils-mingw-w64-i686
        xvfb xdotool x11-apps imagemagick fonts-wine fonts-ipafont-gothic
        locales osslsigncode openssl python3 python3-pefile
        zip unzip 7zip tar time makeself p7zip-full strace
        dpkg-dev fakeroot man-db groff-base lintian liblzma-dev)
foreign=(wine wine32:i386)

missing=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }
for p in "${native[@]}" "${foreign[@]}"; do have "$p" || missing+=("$p"); done

if [ ${#missing[@]} -gt 0 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Locales: Wine takes its ANSI code page from LANG/LC_ALL; ja_JP gives 932 (every test), en_US
# gives 1252 (the tests of texts that code page 932 holds and 1252 does not).
generate=0
for loc in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    sed -i "s/^# *\(${loc}.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${loc}.UTF-8 UTF-8" /etc/locale.gen || echo "${loc}.UTF-8 UTF-8" >> /etc/locale.gen
    generate=1
  fi
done
if [ "$generate" -eq 1 ]; then locale-gen; fi
# liblzma for the Windows console program: Debian has no mingw build of it.
"$(dirname "$0")/liblzma_mingw.sh"
echo "setup: all packages present"
