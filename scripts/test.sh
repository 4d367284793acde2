#!/usr/bin/env bash
# All tests: set-up, the host and cross builds, then every CTest test (unit, fuzz, wine).
# Extra arguments go to ctest, e.g. `scripts/test.sh -L unit`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${QRV_BUILD:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure --timeout 900 -j"${QRV_TEST_JOBS:-4}" "$@"
