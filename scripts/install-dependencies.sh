#!/usr/bin/env bash
# Installs the Debian packages that the builds, tests, demonstration and benchmark need,
# and only those that are missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgcrypt20-dev libgtest-dev nlohmann-json3-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64
  libgcrypt-mingw-w64-dev libgpg-error-mingw-w64-dev
  wine wine64
  clang libclang-rt-14-dev
  openssl coreutils file grep mawk
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
