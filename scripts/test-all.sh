#!/usr/bin/env bash
# Installs what is missing, builds every preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
# Every command run below must come from a package that the list names: a fresh machine
# has nothing else.
scripts/install-dependencies.sh --check

# One job per processor in every phase (README, "Parallelism").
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

echo "=== fuzz smoke (linux-fuzz, 20 s per target over a copy of its corpus)"
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$jobs"
fuzz_dir=$(mktemp -d)
for corpus in launcher/updater/fuzz/corpus/*/; do
  target=$(basename "$corpus")
  cp -R "$corpus" "$fuzz_dir/$target"
  if ! "build/linux-fuzz/bin/fuzz_$target" -max_total_time=20 -timeout=10 -artifact_prefix="$fuzz_dir/$target-" \
      "$fuzz_dir/$target" >"$fuzz_dir/$target.log" 2>&1; then
    tail -n 30 "$fuzz_dir/$target.log"
    echo "fuzz_$target found a fault; its input and log are in $fuzz_dir" >&2
    exit 1
  fi
  echo "fuzz_$target: $(grep -ao 'Done [0-9]* runs' "$fuzz_dir/$target.log" | tail -n 1), no fault"
done
rm -rf "$fuzz_dir"

echo "=== test windows-x64 (under wine64, in a new prefix)"
scripts/test-windows.sh "$((jobs < 16 ? jobs : 16))"
