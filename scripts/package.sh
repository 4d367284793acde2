#!/usr/bin/env bash
# Makes the two packages of this commit in the build folder (build/, or $QRV_BUILD):
#   quorvane_<version>_<arch>.deb   the Linux command line, its manual page, README, licence
#   quorvane-<version>-win32.zip    quorvane.exe, quorvane-cli.exe, ostrel.exe, README, LICENSE,
#                                   LICENSE.liblzma.txt
# Every entry carries the last commit's time and belongs to root, so that the same commit
# packs to the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${QRV_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
fi
export SOURCE_DATE_EPOCH
export TZ=UTC   # a zip keeps local time
(cd "$build" && fakeroot cpack)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb_version=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
ls -l "$build"/quorvane_"$deb_version"_*.deb "$build/quorvane-$version-win32.zip"
