#!/usr/bin/env bash
# Measures the updater and the fetch library against the usual tools over the same files,
# in one run:
#
#   verification  qel_vyn_updater -verify-only   vs  openssl dgst -sha256, sha256sum
#   whole update  qel_vyn_updater (the test launcher confirming at once)
#                 vs  openssl dgst + cp + cp + openssl dgst (hash the staged files, copy
#                     the installed ones to a backup folder, copy the staged ones into
#                     place, hash the installed ones), also with `sync FILE...` after
#                     each cp, since the updater forces every copy to stable storage
#   download      the fetch library (download_release: check the channel, download the
#                 release into a stage, every file hashed and forced to stable storage)
#                 from nginx on a loopback port  vs  curl -o of the same four files from
#                 the same server, also with `sync FILE...` after it
#   patch         a release pair: the same fetch library downloading release 2 into an
#                 install of release 1 (unchanged files copied, changed ones as patches)
#                 vs  into an empty install (every file whole), with the bytes fetched;
#                 over loopback, and over a link of 100 Mbit/s (nginx's limit_rate)
#
# with the page cache warm (files read just before) and cold (the files' pages dropped
# with posix_fadvise after a sync). Every case runs --runs times (default 5), interleaved;
# the table shows the median time, the fastest and slowest, and the largest peak RSS
# (wait4). The whole update is counted without the health handshake (shown apart).
#
#   bench/run.sh [--runs N] [--cache warm|cold|both] [--cases verify,update,download,patch]
#                [--wine] [--work DIR] [--keep]
#
# The release is four files: the launcher (the test launcher padded with pseudo-random
# bytes to 2 MiB, or to the next whole MiB when it is larger) and three of 256 MiB
# (BENCH_BIG_MIB changes that size). It needs about 8 GiB free in a new folder that it
# makes under --work (default ${TMPDIR:-/tmp}) and removes at the end unless --keep.
# --cases picks the groups of cases to run (default all four).
#
# The release pair of the patch group is made of programs of one compiler release built
# for two targets, which differ as a rebuild after a change does: release 1 holds the
# i686-w64-mingw32 toolchain's lto-wrapper as the launcher and cc1plus as the core,
# release 2 the x86_64-w64-mingw32 toolchain's; the updater (the linux build's) and the
# injector (collect2) are the same in both (BENCH_OLD_LAUNCHER, BENCH_NEW_LAUNCHER,
# BENCH_OLD_CORE and BENCH_NEW_CORE name other files). Release 2 is published with
# patches from release 1 (`update_signer publish`, whose time is shown).
#
# Programs: build/linux/bin (LINUX_BIN overrides), built with the linux preset when
# missing; with --wine also build/windows-x64/bin (WINDOWS_BIN overrides), built with the
# windows-x64 preset when missing, run under wine with WINEDEBUG=-all in $WINEPREFIX
# (default build/wine-prefix), whose server is started when none runs. The download
# needs nginx (scripts/static-web-server.sh starts it on a free loopback port) and curl.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=5
cache_modes="warm cold"
with_wine=0
work=""
keep=0
groups="verify,update,download,patch"
while (($#)); do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --cache) case $2 in warm | cold) cache_modes=$2 ;; both) cache_modes="warm cold" ;; *) echo "--cache warm|cold|both" >&2; exit 2 ;; esac; shift 2 ;;
    --cases) groups=$2; shift 2 ;;
    --wine) with_wine=1; shift ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done

wants() { [[ ,$groups, == *,$1,* ]]; }
for group in ${groups//,/ }; do
  case $group in verify | update | download | patch) ;; *) echo "--cases takes verify, update, download and patch" >&2; exit 2 ;; esac
done
big_mib=${BENCH_BIG_MIB:-256}
linux_bin=${LINUX_BIN:-$root/build/linux/bin}
windows_bin=${WINDOWS_BIN:-$root/build/windows-x64/bin}
key=$root/launcher/updater/keys/development_private_key.TESTS_AND_DEMO_ONLY.json

# --- programs ---------------------------------------------------------------------------
if [[ ! -x $linux_bin/qel_vyn_updater || ! -x $linux_bin/test_launcher || ! -x $linux_bin/update_signer ||
      ! -x $linux_bin/download_release ]]; then
  if [[ -n ${LINUX_BIN:-} ]]; then echo "no updater, test_launcher, update_signer or download_release in $linux_bin" >&2; exit 1; fi
  echo "building the linux preset's updater, test launcher, signer and download_release" >&2
  (cd "$root" && cmake --preset linux >/dev/null && cmake --build --preset linux -j "$(nproc)" \
    --target qel_vyn_updater test_launcher update_signer download_release >/dev/null)
fi
if ((with_wine)); then
  if [[ ! -f $windows_bin/qel_vyn_updater.exe || ! -f $windows_bin/test_launcher.exe ||
        ! -f $windows_bin/download_release.exe ]]; then
    if [[ -n ${WINDOWS_BIN:-} ]]; then
      echo "no qel_vyn_updater.exe, test_launcher.exe or download_release.exe in $windows_bin" >&2
      exit 1
    fi
    echo "building the windows-x64 preset's updater, test launcher and download_release" >&2
    (cd "$root" && cmake --preset windows-x64 >/dev/null && cmake --build --preset windows-x64 -j "$(nproc)" \
      --target qel_vyn_updater test_launcher download_release >/dev/null)
  fi
  export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
  # A server that outlives each program, so that every start finds it ready.
  (wineserver -p60 </dev/null >/dev/null 2>&1 &)
  wine wineboot </dev/null >/dev/null 2>&1 || true
fi
tools="openssl sha256sum cp sync g++"
wants download && tools+=" curl nginx"
wants patch && tools+=" nginx i686-w64-mingw32-gcc-posix x86_64-w64-mingw32-gcc-posix"
for tool in $tools; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# --- work folder ------------------------------------------------------------------------
parent=${work:-${TMPDIR:-/tmp}}
mkdir -p "$parent"
work=$(mktemp -d "$(cd "$parent" && pwd)/qel_vyn_bench.XXXXXX")
cleanup() {
  [[ -f $work/web/nginx.pid ]] && bash "$root/scripts/static-web-server.sh" stop "$work/web"
  if ((keep)); then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
# The files new and old, an install and a backup, and for the download the site, a stage
# and curl's copy; for the pair, two releases of about 40 MiB, a site, installs and stages.
big_release=0
if wants verify || wants update || wants download; then big_release=1; fi
need_kib=$((big_release * (big_mib * 3 + 3) * 1024 * 9 + 512 * 1024))
avail_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if ((avail_kib < need_kib)); then
  echo "not enough space in $work: $((avail_kib / 1024)) MiB free, $((need_kib / 1024)) MiB needed" >&2
  exit 1
fi

g++ -O2 -std=c++17 -o "$work/runstat" "$root/bench/runstat.cpp"
runstat=$work/runstat
# Everything runs from here: -verify-only without -install-dir logs under ./updates.
cd "$work"

# --- the release ------------------------------------------------------------------------
# Pseudo-random bytes that are cheap to make: AES-CTR over zeros, seeded by a word.
# (openssl ends on the broken pipe once head has enough: not a failure.)
bytes() { (set +o pipefail; openssl enc -aes-128-ctr -nosalt -pbkdf2 -pass "pass:$1" -in /dev/zero 2>/dev/null | head -c "$2"); }
launcher_mib=0
if ((big_release)); then
  big=$((big_mib << 20))
  small=$((2 << 20))
  echo "making the files: a launcher of 2 MiB or more and 3 x $big_mib MiB, old and new" >&2
  mkdir -p "$work/new" "$work/old"
  for name in qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
    bytes "new $name" "$big" >"$work/new/$name"
    bytes "old $name" "$big" >"$work/old/$name"
  done
  # The test launcher of a build with debug information is larger than 2 MiB: then the
  # launcher is padded to the next whole MiB instead.
  padded_launcher() { # program seed destination
    local size padded=$small
    size=$(stat -c %s "$1")
    ((size > padded)) && padded=$(((size + (1 << 20) - 1) >> 20 << 20))
    { cat "$1"; bytes "$2" $((padded - size)); } >"$3"
    chmod 755 "$3"
  }
  # One release per platform: they differ in the launcher only.
  make_release() { # platform test-launcher
    local dir=$work/$1
    mkdir -p "$dir/files" "$dir/old"
    for name in qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
      ln "$work/new/$name" "$dir/files/$name"
      ln "$work/old/$name" "$dir/old/$name"
    done
    padded_launcher "$2" "new launcher" "$dir/files/qel_vyn_launcher.exe"
    padded_launcher "$2" "old launcher" "$dir/old/qel_vyn_launcher.exe"
    "$linux_bin/update_signer" manifest --key-file "$key" 2.0.0 2 "$dir/files" "$dir/manifest.json" >/dev/null
    "$linux_bin/update_signer" sign "$key" "$dir/manifest.json" "$dir/manifest.sig" >/dev/null
  }
  make_release linux "$linux_bin/test_launcher"
  ((with_wine)) && make_release windows "$windows_bin/test_launcher.exe"
  launcher_mib=$(($(stat -c %s "$work/linux/files/qel_vyn_launcher.exe") >> 20))
fi

# The release pair: release 1 of a channel of its own, then release 2, published with
# its patches from release 1.
install -m 600 "$key" "$work/publish_key.json"
publish_seconds=""
if wants patch; then
  pair_file() { # variable default
    local value=${!1:-$2}
    [[ -f $value ]] || { echo "no file $value for the release pair ($1)" >&2; exit 1; }
    printf '%s\n' "$value"
  }
  prog_of() { "$1-gcc-posix" -print-prog-name="$2"; }
  mkdir -p "$work/pair/1" "$work/pair/2"
  cp "$(pair_file BENCH_OLD_LAUNCHER "$(prog_of i686-w64-mingw32 lto-wrapper)")" "$work/pair/1/qel_vyn_launcher.exe"
  cp "$(pair_file BENCH_NEW_LAUNCHER "$(prog_of x86_64-w64-mingw32 lto-wrapper)")" "$work/pair/2/qel_vyn_launcher.exe"
  cp "$(pair_file BENCH_OLD_CORE "$(prog_of i686-w64-mingw32 cc1plus)")" "$work/pair/1/qel_vyn_core.exe"
  cp "$(pair_file BENCH_NEW_CORE "$(prog_of x86_64-w64-mingw32 cc1plus)")" "$work/pair/2/qel_vyn_core.exe"
  for sequence in 1 2; do
    cp "$linux_bin/qel_vyn_updater" "$work/pair/$sequence/qel_vyn_updater.exe"
    cp "$(prog_of x86_64-w64-mingw32 collect2)" "$work/pair/$sequence/vyninjector.exe"
    dir=$work/pair/$sequence
    "$linux_bin/update_signer" manifest --key-file "$work/publish_key.json" "$sequence.0.0" "$sequence" "$dir" \
      "$work/pair/$sequence.json" >/dev/null
    "$linux_bin/update_signer" sign "$work/publish_key.json" "$work/pair/$sequence.json" "$work/pair/$sequence.sig" >/dev/null
  done
  "$linux_bin/update_signer" publish --patches-from 0 "$work/publish_key.json" "$work/pair/1.json" "$work/pair/1.sig" \
    "$work/pair/1" "$work/site" pair >/dev/null
  echo "publishing release 2 of the pair with its patches" >&2
  started=$(date +%s.%N)
  "$linux_bin/update_signer" publish "$work/publish_key.json" "$work/pair/2.json" "$work/pair/2.sig" \
    "$work/pair/2" "$work/site" pair >"$work/pair/publish.txt"
  publish_seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
fi

# The linux release published as a launcher's channel, served by nginx on a loopback port.
feed=""
if wants download; then
  "$linux_bin/update_signer" publish "$work/publish_key.json" "$work/linux/manifest.json" "$work/linux/manifest.sig" \
    "$work/linux/files" "$work/site" stable >/dev/null
fi
if wants download || wants patch; then
  port=$(bash "$root/scripts/static-web-server.sh" start "$work/web" "$work/site")
  feed=http://127.0.0.1:$port
fi
sync

# --- measuring --------------------------------------------------------------------------
results=$work/results
mkdir -p "$results"

# Before each measurement: dirty pages written out, and with a cold cache our files'
# pages dropped, so that no case pays for another's writes or profits from its reads.
settle() { # cache
  sync
  local -a files=()
  ((big_release)) && files+=("$work"/new/* "$work"/old/* "$work"/*/files/qel_vyn_launcher.exe "$work"/*/old/qel_vyn_launcher.exe)
  wants download && files+=("$work"/site/stable/2/files/*)
  wants patch && files+=("$work"/pair/1/* "$work"/site/pair/2/files/* "$work"/site/pair/2/patches/*/*)
  if [[ $1 == cold ]]; then
    "$runstat" --evict "${files[@]}"
  else
    cat "${files[@]}" >/dev/null
  fi
}

# A fresh install (the old files, hard links: the updater renames its copies over them
# and never writes into them) and a fresh stage (hard links too; the updater removes it).
fresh_install() { # platform
  rm -rf "$work/inst" "$work/stage" "$work/backup"
  mkdir -p "$work/inst" "$work/stage/files" "$work/backup"
  ln "$work/$1"/old/* "$work/inst/"
  ln "$work/$1"/files/* "$work/stage/files/"
  # The test launcher confirms its health and then ends instead of staying up.
  : >"$work/inst/test_launcher_stop"
}

# A launcher on Linux is waited for (and ended if it lingers); under wine its PID is a
# Windows one, and it ends by itself on the stop file.
stop_launcher() { # platform
  [[ $1 == linux ]] || return 0
  local pid_file=$work/inst/test_launcher.pid
  for _ in $(seq 100); do [[ -s $pid_file ]] && break; sleep 0.05; done
  [[ -s $pid_file ]] || return 0
  local pid
  pid=$(cat "$pid_file")
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill "$pid" 2>/dev/null || true
}

path_for() { # platform path
  if [[ $1 == windows ]]; then winepath -w "$2" 2>/dev/null; else printf '%s\n' "$2"; fi
}

updater_command() { # platform
  if [[ $1 == windows ]]; then printf '%s\n' wine "$windows_bin/qel_vyn_updater.exe"; else printf '%s\n' "$linux_bin/qel_vyn_updater"; fi
}

# One measurement of one case; appends a line to $results/<case>.<cache>.
run_case() { # case cache
  local case=$1 cache=$2 out=$results/$1.$2 platform
  local -a updater
  case $case in
    verify-*) platform=${case#verify-} ;;
    update-*) platform=${case#update-} ;;
    start-*) platform=${case#start-} ;;
    download-*) platform=${case#download-} ;;
    patch-*) platform=${case##*-} ;;
    *) platform=linux ;;
  esac
  case $case in
    verify-linux | verify-windows)
      mapfile -t updater < <(updater_command "$platform")
      rm -rf "$work/stage" && mkdir -p "$work/stage" && ln -s "$work/$platform/files" "$work/stage/files"
      settle "$cache"
      "$runstat" "$out" "${updater[@]}" -verify-only -stage "$(path_for "$platform" "$work/stage")" \
        -manifest "$(path_for "$platform" "$work/$platform/manifest.json")" \
        -sig "$(path_for "$platform" "$work/$platform/manifest.sig")" ;;
    verify-openssl)
      settle "$cache"
      "$runstat" "$out" openssl dgst -sha256 "$work"/linux/files/* ;;
    verify-sha256sum)
      settle "$cache"
      "$runstat" "$out" sha256sum "$work"/linux/files/* ;;
    start-windows)
      mapfile -t updater < <(updater_command windows)
      settle "$cache"
      "$runstat" "$out" "${updater[@]}" -h 2>/dev/null ;;
    update-linux | update-windows)
      mapfile -t updater < <(updater_command "$platform")
      fresh_install "$platform"
      settle "$cache"
      local status=0
      "$runstat" "$out.raw" "${updater[@]}" -stage "$(path_for "$platform" "$work/stage")" \
        -manifest "$(path_for "$platform" "$work/$platform/manifest.json")" \
        -sig "$(path_for "$platform" "$work/$platform/manifest.sig")" \
        -install-dir "$(path_for "$platform" "$work/inst")" \
        -restart "$(path_for "$platform" "$work/inst/qel_vyn_launcher.exe")" -health-token "bench$RANDOM" || status=$?
      if ((status != 0)); then
        echo "the updater failed with status $status:" >&2
        cat "$work/inst/updates/launcher_updater.log" >&2 || true
        exit 1
      fi
      stop_launcher "$platform"
      # The handshake: from the launcher's start (its first file) to the state file,
      # written right after the updater saw the health marker.
      local launched recorded
      launched=$(stat -c %.9Y "$work/inst/test_launcher_runs.txt")
      recorded=$(stat -c %.9Y "$work/inst/updates/launcher_last_update.json")
      tail -n 1 "$out.raw" | awk -v l="$launched" -v r="$recorded" \
        '{ printf "%s %.6f %s %s %s %s %.6f %.6f\n", $1, $2 - (r - l), $3, $4, $5, $6, $2, l - $1 }' >>"$out"
      cmp -s "$work/inst/qel_vyn_core.exe" "$work/new/qel_vyn_core.exe" || { echo "update not applied" >&2; exit 1; } ;;
    download-linux | download-windows)
      local -a downloader=("$linux_bin/download_release")
      [[ $platform == windows ]] && downloader=(wine "$windows_bin/download_release.exe")
      rm -rf "$work/dl-install" "$work/dl-stage"
      settle "$cache"
      "$runstat" "$out" "${downloader[@]}" "$(path_for "$platform" "$work/dl-install")" "$feed" stable \
        "$(path_for "$platform" "$work/dl-stage")"
      [[ -f $work/dl-stage/manifest.json ]] || { echo "download_release made no complete stage" >&2; exit 1; }
      cmp -s "$work/dl-stage/files/qel_vyn_core.exe" "$work/new/qel_vyn_core.exe" || { echo "downloaded file differs" >&2; exit 1; } ;;
    patch-whole-linux | patch-patched-linux | patch-whole-windows | patch-patched-windows | \
    patch-whole-slow-linux | patch-patched-slow-linux)
      # A fresh install (release 1's files, or none) and a fresh stage; the bytes it
      # fetched and each file's route in $out.<n>.report.
      local -a downloader=("$linux_bin/download_release")
      [[ $platform == windows ]] && downloader=(wine "$windows_bin/download_release.exe")
      rm -rf "$work/pair-install" "$work/pair-stage"
      mkdir -p "$work/pair-install"
      [[ $case == patch-patched-* ]] && ln "$work"/pair/1/* "$work/pair-install/"
      settle "$cache"
      local report=$out.$(wc -l 2>/dev/null <"$out" || echo 0).report
      local site_url=$feed
      [[ $case == *-slow-* ]] && site_url=$feed/limited
      "$runstat" "$out" "${downloader[@]}" "$(path_for "$platform" "$work/pair-install")" "$site_url" pair \
        "$(path_for "$platform" "$work/pair-stage")" "$(path_for "$platform" "$report")"
      local name
      for name in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
        cmp -s "$work/pair-stage/files/$name" "$work/pair/2/$name" || { echo "the pair's $name differs in the stage" >&2; exit 1; }
      done ;;
    download-curl | download-curl-sync)
      rm -rf "$work/dl-curl" && mkdir -p "$work/dl-curl"
      local -a fetch=()
      local name
      for name in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
        fetch+=(-o "$work/dl-curl/$name" "$feed/stable/2/files/$name")
      done
      settle "$cache"
      if [[ $case == download-curl ]]; then
        "$runstat" "$out" curl -s --fail "${fetch[@]}"
      else
        "$runstat" "$out" bash -c 'curl -s --fail "$@" && sync "$0"/*' "$work/dl-curl" "${fetch[@]}"
      fi
      cmp -s "$work/dl-curl/qel_vyn_core.exe" "$work/new/qel_vyn_core.exe" || { echo "curl's copy differs" >&2; exit 1; } ;;
    update-cp | update-cp-sync)
      fresh_install linux
      local script='openssl dgst -sha256 "$1"/* >/dev/null && cp "$2"/* "$3"/ && cp --remove-destination "$1"/* "$2"/ && openssl dgst -sha256 "$2"/* >/dev/null'
      [[ $case == update-cp-sync ]] &&
        script='openssl dgst -sha256 "$1"/* >/dev/null && cp "$2"/* "$3"/ && sync "$3"/* && cp --remove-destination "$1"/* "$2"/ && sync "$2"/* && openssl dgst -sha256 "$2"/* >/dev/null'
      rm -f "$work/inst/test_launcher_stop"
      settle "$cache"
      "$runstat" "$out" bash -c "$script" _ "$work/stage/files" "$work/inst" "$work/backup" ;;
  esac
}

cases_verify=(verify-linux verify-openssl verify-sha256sum)
cases_update=(update-linux update-cp update-cp-sync)
cases_download=(download-linux download-curl download-curl-sync)
cases_patch=(patch-whole-linux patch-patched-linux patch-whole-slow-linux patch-patched-slow-linux)
if ((with_wine)); then
  cases_patch+=(patch-whole-windows patch-patched-windows)
  cases_verify+=(verify-windows start-windows)
  cases_update+=(update-windows)
  # Wine's start-up is measured with the verification, or else with the update.
  wants verify || cases_update+=(start-windows)
  cases_download+=(download-windows)
fi
# The order turns with each run, so that no case always follows the same one.
run_in_turn() { # run cache case...
  local run=$1 cache=$2
  shift 2
  local count=$# i
  local -a cases=("$@")
  for ((i = 0; i < count; i++)); do run_case "${cases[(i + run) % count]}" "$cache"; done
}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for cache in $cache_modes; do
  for ((run = 0; run < runs; run++)); do
    echo "run $((run + 1))/$runs, $cache cache" >&2
    wants verify && run_in_turn "$run" "$cache" "${cases_verify[@]}"
    wants update && run_in_turn "$run" "$cache" "${cases_update[@]}"
    wants download && run_in_turn "$run" "$cache" "${cases_download[@]}"
    wants patch && run_in_turn "$run" "$cache" "${cases_patch[@]}"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# --- report -----------------------------------------------------------------------------
median() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { awk -v c="$2" '{ print $c }' "$1" | sort -g | head -n 1; }
most() { awk -v c="$2" '{ print $c }' "$1" | sort -g | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }

row() { # label file
  printf '  %-52s %8.3f %8.3f %8.3f %9.1f\n' "$1" "$(median "$2" 2)" "$(least "$2" 2)" "$(most "$2" 2)" \
    "$(awk -v k="$(most "$2" 3)" 'BEGIN { print k / 1024 }')"
}

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
fs=$(df -PT "$work" | awk 'NR == 2 { print $2 }')
echo
echo "machine: $cpu, $(nproc) CPUs, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) RAM, $(uname -sr), $fs under $work"
echo "load average (1, 5, 15 min): $load_before before, $load_after after"
if ((big_release)); then
  echo "files: launcher $launcher_mib MiB + 3 x $big_mib MiB = $((big_mib * 3 + launcher_mib)) MiB; $runs runs of each case per cache state"
fi
size_of() { stat -c %s "$1"; }
if wants patch; then
  echo "release pair: $(for n in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
    printf '%s %s -> %s bytes; ' "$n" "$(size_of "$work/pair/1/$n")" "$(size_of "$work/pair/2/$n")"; done)$runs runs of each case per cache state"
  echo "publishing release 2 with its patches took $publish_seconds s:"
  grep '^patch from\|^no patch' "$work/pair/publish.txt" | sed 's/^/  /'
fi
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
for cache in $cache_modes; do
  r=$results
  # The fastest runs too: on a shared machine they are the least disturbed.
  fastest() { ratio "$(least "$r/$1.$cache" 2)" "$(least "$r/$2.$cache" 2)"; }
  echo
  echo "== $cache page cache                                         median     min      max   peak RSS"
  echo "                                                             (s)       (s)      (s)     (MiB)"
  if wants verify; then
    echo " verification"
    row "qel_vyn_updater -verify-only (linux)" "$r/verify-linux.$cache"
    row "openssl dgst -sha256" "$r/verify-openssl.$cache"
    row "sha256sum" "$r/verify-sha256sum.$cache"
    if ((with_wine)); then
      row "qel_vyn_updater.exe -verify-only (wine)" "$r/verify-windows.$cache"
      row "qel_vyn_updater.exe -h (wine start-up alone)" "$r/start-windows.$cache"
    fi
  fi
  if wants update; then
    echo " whole update"
    row "qel_vyn_updater, without the handshake (linux)" "$r/update-linux.$cache"
    printf '  %-52s %8.3f\n' "  of which until the new launcher started" "$(median "$r/update-linux.$cache" 8)"
    printf '  %-52s %8.3f\n' "  handshake (not counted)" "$(minus "$(median "$r/update-linux.$cache" 7)" "$(median "$r/update-linux.$cache" 2)")"
    row "openssl + cp + cp + openssl" "$r/update-cp.$cache"
    row "openssl + cp + sync + cp + sync + openssl" "$r/update-cp-sync.$cache"
    if ((with_wine)); then
      row "qel_vyn_updater.exe, without the handshake (wine)" "$r/update-windows.$cache"
    fi
  fi
  if wants download; then
    echo " download from nginx over loopback"
    row "download_release (linux)" "$r/download-linux.$cache"
    row "curl -o" "$r/download-curl.$cache"
    row "curl -o + sync" "$r/download-curl-sync.$cache"
    if ((with_wine)); then
      row "download_release.exe (wine)" "$r/download-windows.$cache"
    fi
  fi
  if wants patch; then
    echo " release pair: release 2 into an install of release 1, from nginx over loopback"
    row "download_release, every file whole (linux)" "$r/patch-whole-linux.$cache"
    row "download_release, copies and patches (linux)" "$r/patch-patched-linux.$cache"
    row "the same over 100 Mbit/s, every file whole" "$r/patch-whole-slow-linux.$cache"
    row "the same over 100 Mbit/s, copies and patches" "$r/patch-patched-slow-linux.$cache"
    if ((with_wine)); then
      row "download_release.exe, every file whole (wine)" "$r/patch-whole-windows.$cache"
      row "download_release.exe, copies and patches (wine)" "$r/patch-patched-windows.$cache"
    fi
  fi

  echo " ratios: medians (fastest runs)"
  if wants verify; then
    v=$(median "$r/verify-linux.$cache" 2)
    o=$(median "$r/verify-openssl.$cache" 2)
    echo "  linux verification / openssl dgst:                       $(ratio "$v" "$o") ($(fastest verify-linux verify-openssl))   goal <= 0.85"
  fi
  if wants update; then
    u=$(median "$r/update-linux.$cache" 2)
    c=$(median "$r/update-cp.$cache" 2)
    s=$(median "$r/update-cp-sync.$cache" 2)
    echo "  linux whole update / cp+openssl:                         $(ratio "$u" "$c") ($(fastest update-linux update-cp))   goal <= 1.25"
    echo "  linux whole update / cp+sync+openssl:                    $(ratio "$u" "$s") ($(fastest update-linux update-cp-sync))"
  fi
  if wants verify && wants update; then
    echo "  linux peak RSS, verification / whole update:             $(mib "$(most "$r/verify-linux.$cache" 3)") / $(mib "$(most "$r/update-linux.$cache" 3)") MiB   goal < 8"
  fi
  if wants download; then
    d=$(median "$r/download-linux.$cache" 2)
    dc=$(median "$r/download-curl.$cache" 2)
    ds=$(median "$r/download-curl-sync.$cache" 2)
    echo "  linux download / curl -o:                                $(ratio "$d" "$dc") ($(fastest download-linux download-curl))   goal <= 1.15"
    echo "  linux download / curl -o + sync:                         $(ratio "$d" "$ds") ($(fastest download-linux download-curl-sync))"
    echo "  download peak RSS, download_release / curl:              $(mib "$(most "$r/download-linux.$cache" 3)") / $(mib "$(most "$r/download-curl.$cache" 3)") MiB"
  fi
  if wants patch; then
    # Every run fetched the same: the first report of each case says what.
    whole_bytes=$(awk 'NR == 1 { print $1 }' "$(ls "$r"/patch-whole-linux."$cache".*.report | head -n 1)")
    patched_report=$(ls "$r"/patch-patched-linux."$cache".*.report | head -n 1)
    patched_bytes=$(awk 'NR == 1 { print $1 }' "$patched_report")
    echo "  pair bytes fetched, patched / whole:                     $patched_bytes / $whole_bytes = $(awk -v a="$patched_bytes" -v b="$whole_bytes" 'BEGIN { printf "%.1f", 100 * a / b }') %   goal < 15 %"
    echo "  pair time, patched / whole:                              $(ratio "$(median "$r/patch-patched-linux.$cache" 2)" "$(median "$r/patch-whole-linux.$cache" 2)") ($(fastest patch-patched-linux patch-whole-linux))   goal < 1"
    echo "  pair time over 100 Mbit/s, patched / whole:              $(ratio "$(median "$r/patch-patched-slow-linux.$cache" 2)" "$(median "$r/patch-whole-slow-linux.$cache" 2)") ($(fastest patch-patched-slow-linux patch-whole-slow-linux))"
    # The memory a patch needs while it is decoded: the installed file, the patch and the result.
    bound=0
    while read -r name route _; do
      [[ $route == patched-from-* ]] || continue
      need=$(($(size_of "$work/pair/1/$name") + $(size_of "$work/site/pair/2/patches/${route#patched-from-}/$name.zst") + $(size_of "$work/pair/2/$name")))
      ((need > bound)) && bound=$need
    done < <(tail -n +2 "$patched_report")
    echo "  pair peak RSS, patched / whole:                          $(mib "$(most "$r/patch-patched-linux.$cache" 3)") / $(mib "$(most "$r/patch-whole-linux.$cache" 3)") MiB   largest decoding: $(mib $((bound / 1024))) MiB (installed file + patch + result)"
    echo "  routes: $(tail -n +2 "$patched_report" | tr '\n' ';' | sed 's/;/; /g')"
    if ((with_wine)); then
      echo "  wine pair time, patched / whole:                         $(ratio "$(median "$r/patch-patched-windows.$cache" 2)" "$(median "$r/patch-whole-windows.$cache" 2)") ($(fastest patch-patched-windows patch-whole-windows))"
    fi
  fi
  if ((with_wine)); then
    if wants verify || wants update; then
      st=$(median "$r/start-windows.$cache" 2)
      st_kib=$(most "$r/start-windows.$cache" 3)
    fi
    if wants verify; then
      wv=$(median "$r/verify-windows.$cache" 2)
      echo "  wine verification / openssl dgst:                        $(ratio "$wv" "$o") ($(fastest verify-windows verify-openssl))   less wine's start-up: $(ratio "$(minus "$wv" "$st")" "$o")"
    fi
    if wants update; then
      wu=$(median "$r/update-windows.$cache" 2)
      echo "  wine whole update / cp+openssl:                          $(ratio "$wu" "$c") ($(fastest update-windows update-cp))   less wine's start-up: $(ratio "$(minus "$wu" "$st")" "$c")"
      echo "  wine whole update / cp+sync+openssl:                     $(ratio "$wu" "$s") ($(fastest update-windows update-cp-sync))"
    fi
    if wants verify && wants update; then
      echo "  wine peak RSS, verification / whole update:              $(mib "$(most "$r/verify-windows.$cache" 3)") / $(mib "$(most "$r/update-windows.$cache" 3)") MiB   (wine itself, -h: $(mib "$st_kib") MiB)"
    fi
    if wants download; then
      echo "  wine download / curl -o:                                 $(ratio "$(median "$r/download-windows.$cache" 2)" "$dc") ($(fastest download-windows download-curl))"
    fi
  fi
done
