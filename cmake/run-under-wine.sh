#!/usr/bin/env bash
# The Windows builds' test runner: runs a program under wine with its output passed through.
#
# A GoogleTest case (a run given --gtest_filter) counts as passed only when the program
# ended with status 0 and GoogleTest printed its own verdict for it: a program that loses
# its wine server can end with status 0 without having run a thing. A skipped case keeps
# its status, and CTest reads the skip from the output.
set -uo pipefail
export WINEDEBUG=-all

# Linux places a program's heap up to 1 GiB above its end, at random. wine's loader lies
# at a fixed address 46 MiB below the page where every wine program maps its shared user
# data, so about once in ten thousand starts the heap stands there and the program fails
# before it runs ("failed to map the shared user data: c0000018"), or a CreateProcess of
# another one fails. Without that randomisation (setarch -R, inherited by every program
# started from here) the heap begins right after the loader.
wine() { setarch -R wine "$@"; }

single_case=0
for argument in "$@"; do
  [[ $argument == --gtest_filter=* ]] && single_case=1
done
if ((single_case == 0)); then
  exec setarch -R wine "$@"
fi

# The output goes through a file, not a pipe: a program that wine starts on the side (its
# services, a launcher left running) would hold a pipe open long after the test ended.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
wine "$@" >"$output" 2>&1 &
program=$!
tail -n +1 -s 0.1 -f --pid="$program" "$output"
status=0
wait "$program" || status=$?
if ((status != 0)); then
  if ! grep -aq '^\[==========\]' "$output"; then
    echo "run-under-wine: the program ended with status $status before GoogleTest began" >&2
  fi
  exit "$status"
fi
if grep -aqE '^\[  (PASSED  \] 1 test\.|SKIPPED \] 1 test)' "$output"; then
  exit 0
fi
echo "run-under-wine: the program ended with status 0 but GoogleTest printed no verdict: the test did not run" >&2
exit 1
