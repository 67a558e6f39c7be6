#!/usr/bin/env bash
# The Windows builds' test runner: runs a program under wine with its output passed through.
#
# A GoogleTest case (a run given --gtest_filter) counts as passed only when the program
# ended with status 0 and GoogleTest printed its own verdict for it: a program that loses
# its wine server can end with status 0 without having run a thing. A skipped case keeps
# its status, and CTest reads the skip from the output.
set -uo pipefail
export WINEDEBUG=-all

single_case=0
for argument in "$@"; do
  [[ $argument == --gtest_filter=* ]] && single_case=1
done
if ((single_case == 0)); then
  exec wine "$@"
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
  exit "$status"
fi
if grep -aqE '^\[  (PASSED  \] 1 test\.|SKIPPED \] 1 test)' "$output"; then
  exit 0
fi
echo "run-under-wine: the program ended with status 0 but GoogleTest printed no verdict: the test did not run" >&2
exit 1
