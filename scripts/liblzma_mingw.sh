#!/usr/bin/env bash
# liblzma for i686-w64-mingw32, a static library for quorvane-cli.exe's compressed build.
# Debian ships no mingw build of it, so the source package xz-utils is fetched once from Debian's
# own archive (the deb-src entry is added for that), its checksum compared with the one pinned
# here, and only the library is built. Idempotent: a finished build is left as it is.
#
#   scripts/liblzma_mingw.sh [DIR]     DIR defaults to $QRV_DEPS or .deps at the top
#
# DIR/xz-mingw/{include,lib/liblzma.a,COPYING.liblzma} is what the Windows build links.
set -euo pipefail
cd "$(dirname "$0")/.."

version=5.4.1-1+deb12u1
orig=xz-utils_5.4.1.orig.tar.xz
orig_sha256=5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5
dir=${1:-${QRV_DEPS:-$PWD/.deps}}
out=$dir/xz-mingw
stamp=$out/.built-$version

if [ -f "$stamp" ] && [ -f "$out/lib/liblzma.a" ]; then
  echo "liblzma_mingw: $out is built ($version)"
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sources=/etc/apt/sources.list.d/quorvane-deb-src.sources
  if ! apt-cache showsrc xz-utils 2>/dev/null | grep -qx "Version: $version"; then
    cat > "$sources" <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -q
  fi
fi

work=$dir/xz-src
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source -q --download-only "xz-utils=$version")
echo "$orig_sha256  $work/$orig" | sha256sum -c --quiet -
(cd "$work" && dpkg-source -x --no-check "xz-utils_${version}.dsc" src > /dev/null)

rm -rf "$out"
(cd "$work/src" &&
  ./configure -q --host=i686-w64-mingw32 --prefix="$out" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls --enable-threads=no \
    CFLAGS="-O2 -ffile-prefix-map=$work/src=." > /dev/null &&
  make -s -j"$(nproc)" -C src/liblzma > /dev/null &&
  make -s -C src/liblzma install > /dev/null)
cp "$work/src/COPYING" "$out/COPYING.liblzma"
rm -rf "$work"
touch "$stamp"
echo "liblzma_mingw: built $out ($version)"
