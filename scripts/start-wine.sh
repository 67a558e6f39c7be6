#!/usr/bin/env bash
# Starts a wine server and its services detached from every pipe, so that each Windows
# test starts in a fraction of a second and ctest's output pipe is not held open.
# Fails, saying why, when wine cannot start.
set -euo pipefail
export WINEDEBUG=-all

for command in wine wineserver; do
  if ! command -v "$command" >/dev/null; then
    echo "start-wine: '$command' not found; it comes from the Debian package 'wine' (scripts/install-dependencies.sh)" >&2
    exit 1
  fi
done

# The server forks into the background once it is ready; -p keeps it alive between programs.
# It needs the prefix's folder; wineboot fills a new one.
prefix=${WINEPREFIX:-$HOME/.wine}
mkdir -p "$prefix"
# Status 2 means that a server already runs for this prefix, which is just as good.
server=0
wineserver -p </dev/null >/dev/null 2>&1 || server=$?
if ((server != 0 && server != 2)); then
  echo "start-wine: wineserver -p failed (status $server) for the prefix $prefix" >&2
  exit 1
fi

output=$(mktemp)
trap 'rm -f "$output"' EXIT
if ! wine wineboot </dev/null >"$output" 2>&1; then
  echo "start-wine: wine could not start (wineboot failed) in the prefix $prefix:" >&2
  tail -n 20 "$output" >&2
  exit 1
fi
