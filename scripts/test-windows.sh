#!/usr/bin/env bash
# Runs the windows-x64 tests under wine64, in a new prefix, with a wine server that this
# script starts, watches and stops.
#
#   scripts/test-windows.sh [JOBS]     (JOBS defaults to the number of processors)
#
# The phase fails, naming it, when the wine server ends while the tests run: the programs
# connected to a dead server would wait for it forever, so they are ended at once, and so
# is ctest. Whatever happens, every wine program started in the prefix has ended when the
# script ends. The build must be there (cmake --build --preset windows-x64).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}

for command in wine wineserver; do
  if ! command -v "$command" >/dev/null; then
    echo "test-windows: '$command' not found; it comes from the Debian package 'wine' (scripts/install-dependencies.sh)" >&2
    exit 1
  fi
done

prefix="$PWD/build/wine-prefix"
export WINEPREFIX=$prefix WINEDEBUG=-all
state=$(mktemp -d)

# Every process that wine runs for this prefix: the server, the programs and their helpers.
prefix_processes() {
  local environ pid exe
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    [[ ${exe##*/} == wine* ]] || continue
    if tr '\0' '\n' <"$environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      echo "$pid"
    fi
  done
}

end_prefix_processes() {
  local pids
  for _ in $(seq 50); do
    pids=$(prefix_processes)
    [[ -z $pids ]] && return 0
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
    sleep 0.1
  done
  echo "test-windows: wine processes of $prefix would not end: $(prefix_processes | tr '\n' ' ')" >&2
  return 1
}

watcher=""
finish() {
  local status=$?
  touch "$state/stopping"
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $watcher ]] && wait "$watcher" 2>/dev/null || true
  end_prefix_processes || status=1
  rm -rf "$state"
  exit "$status"
}
trap finish EXIT

# What a run before this one may have left, then a prefix of this run's own.
end_prefix_processes
rm -rf "$prefix"
mkdir -p "$prefix"

# The server runs in the foreground of a watcher, which sees how it ends. Ended by anyone
# but this script, it takes every program of the prefix and ctest with it.
(
  set +e
  ulimit -c unlimited 2>/dev/null
  wineserver -f -p </dev/null >"$state/server.log" 2>&1
  echo $? >"$state/server.status.tmp"
  mv "$state/server.status.tmp" "$state/server.status"
  if [[ ! -e $state/stopping ]]; then
    end_prefix_processes
    [[ -s $state/ctest.pid ]] && kill "$(cat "$state/ctest.pid")" 2>/dev/null
  fi
) </dev/null >/dev/null 2>&1 &
watcher=$!

server_end() {
  local status
  status=$(cat "$state/server.status")
  if ((status > 128)); then
    echo "the wine server ended with status $status (signal $((status - 128)): $(kill -l $((status - 128))))"
  else
    echo "the wine server ended with status $status"
  fi
}

# Ready once its socket is there (the folder is named after the prefix's device and inode).
device=$(stat -c %D "$prefix")
inode=$(printf %x "$(stat -c %i "$prefix")")
ready=0
for _ in $(seq 100); do
  if [[ -e $state/server.status ]]; then
    echo "test-windows: $(server_end) before the tests began: $(tail -n 5 "$state/server.log")" >&2
    exit 1
  fi
  if compgen -G "${TMPDIR:-/tmp}/wine-*/server-$device-$inode/socket" >/dev/null ||
    compgen -G "/tmp/.wine-$(id -u)/server-$device-$inode/socket" >/dev/null; then
    ready=1
    break
  fi
  sleep 0.1
done
if ((ready == 0)); then
  echo "test-windows: the wine server for $prefix did not come up within 10 s" >&2
  exit 1
fi

# Without address randomisation, as cmake/run-under-wine.sh runs every test (it says why).
if ! setarch -R wine wineboot </dev/null >"$state/wineboot.log" 2>&1; then
  echo "test-windows: wine could not start (wineboot failed) in the prefix $prefix:" >&2
  tail -n 20 "$state/wineboot.log" >&2
  exit 1
fi

status=0
ctest --preset windows-x64 -j "$jobs" &
echo $! >"$state/ctest.pid"
wait "$(cat "$state/ctest.pid")" || status=$?

if [[ -e $state/server.status ]]; then
  echo "test-windows: $(server_end) while the tests ran; every wine program of the prefix was ended, and the tests that were running then failed" >&2
  cores=$(compgen -G "${TMPDIR:-/tmp}/wine-*/server-$device-$inode/core" || true)
  [[ -n $cores ]] && echo "test-windows: the server's core: $cores" >&2
  exit 1
fi
exit "$status"
