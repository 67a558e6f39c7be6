#!/usr/bin/env bash
# The Debian packages that the builds, tests, demonstration and benchmark need, with the
# commands that the scripts, the CMake files and the tests run from each, and the source
# package of libzstd that the Windows builds compile (scripts/fetch-zstd-source.sh).
#
#   scripts/install-dependencies.sh          installs the packages that are missing, then
#                                            fetches that source when it is not there
#   scripts/install-dependencies.sh --check  checks that every command is there and comes
#                                            from the package listed for it
set -euo pipefail

# package                    commands run from it
read -r -d '' table <<'LIST' || true
cmake                        cmake ctest
make                         make
g++                          g++
binutils                     objdump nm
pkg-config
libgcrypt20-dev
libgtest-dev
nlohmann-json3-dev
libzstd-dev
apt                          apt-get apt-cache
dpkg                         dpkg-query
dpkg-dev                     dpkg-source
libcurl4-openssl-dev
g++-mingw-w64-i686-posix     i686-w64-mingw32-g++-posix
gcc-mingw-w64-i686-posix     i686-w64-mingw32-gcc-posix
g++-mingw-w64-x86-64-posix   x86_64-w64-mingw32-g++-posix
gcc-mingw-w64-x86-64-posix   x86_64-w64-mingw32-gcc-posix
binutils-mingw-w64
binutils-mingw-w64-i686      i686-w64-mingw32-windres i686-w64-mingw32-objdump i686-w64-mingw32-objcopy i686-w64-mingw32-nm
binutils-mingw-w64-x86-64    x86_64-w64-mingw32-windres x86_64-w64-mingw32-objcopy x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm
libgcrypt-mingw-w64-dev
libgpg-error-mingw-w64-dev
wine                         wine wineserver
wine64
clang                        clang clang++
libclang-rt-14-dev
openssl                      openssl
nginx-light
nginx                        nginx
bash                         bash
coreutils                    sha256sum nproc mktemp id chmod ln base64 realpath seq sleep tail stat readlink tr
util-linux                   setarch
e2fsprogs                    chattr
grep                         grep
mawk                         awk
file                         file
LIST

packages=()
while read -r package _; do
  [[ -n $package ]] && packages+=("$package")
done <<<"$table"

# The package that owns a command's file, following links (alternatives included) until
# dpkg knows one of them. With merged /usr, dpkg may know /usr/bin/x as /bin/x.
owner_of() {
  local hop=$1 package="" next
  for _ in 1 2 3 4 5; do
    package=$(dpkg-query -S "$hop" 2>/dev/null | head -n 1 | cut -d: -f1) || true
    [[ -z $package && $hop == /usr/bin/* ]] &&
      package=$(dpkg-query -S "/bin/${hop#/usr/bin/}" 2>/dev/null | head -n 1 | cut -d: -f1)
    [[ -n $package ]] && break
    next=$(readlink "$hop") || break
    [[ $next == /* ]] || next=$(dirname "$hop")/$next
    hop=$next
  done
  printf '%s' "$package"
}

check_commands() {
  local failed=0 package commands command path owner
  while read -r package commands; do
    for command in $commands; do
      if ! path=$(command -v "$command"); then
        echo "missing command '$command': it comes from the Debian package '$package' (scripts/install-dependencies.sh installs it)" >&2
        failed=1
        continue
      fi
      owner=$(owner_of "$path")
      if [[ $owner != "$package" ]]; then
        echo "command '$command' ($path) comes from '${owner:-no Debian package}', not from '$package' as scripts/install-dependencies.sh expects" >&2
        failed=1
      fi
    done
  done <<<"$table"
  return $failed
}

if [[ ${1:-} == --check ]]; then
  check_commands
  exit
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows builds compile libzstd from Debian's source package of the installed version.
"$(dirname "$0")/fetch-zstd-source.sh"
