#!/usr/bin/env bash
# Starts a wine server and its services detached from every pipe, so that each Windows
# test starts in a fraction of a second and ctest's output pipe is not held open.
set -euo pipefail
export WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 &
wine wineboot </dev/null >/dev/null 2>&1 || true
