#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh

jobs=$(nproc)
for preset in linux linux-asan windows-x86 windows-x64; do
  echo "=== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

echo "=== test linux"
ctest --preset linux -j "$jobs"
echo "=== test linux-asan"
ctest --preset linux-asan -j "$jobs"
echo "=== test windows-x86 (the product file)"
ctest --preset windows-x86

echo "=== test windows-x64 (under wine64)"
export WINEPREFIX="$PWD/build/wine-prefix"
export WINEDEBUG=-all
scripts/start-wine.sh
status=0
ctest --preset windows-x64 -j "$jobs" || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
