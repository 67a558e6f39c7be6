#!/usr/bin/env bash
# Fetches Debian's source package of libzstd, of the very version that libzstd-dev has
# here, for the Windows builds, which compile it with libzstd's own CMake project into
# their build folders (cmake/Zstd.cmake). The Linux builds link libzstd-dev itself.
#
#   scripts/fetch-zstd-source.sh [<folder>]
#
# The source lands in <folder>/libzstd_<version> (default: build/third_party), unpacked by
# dpkg-source with Debian's patches applied. When apt knows no source package of that
# version, the apt entry that serves the installed libzstd-dev is copied once as a
# deb-src entry into /etc/apt/sources.list.d/, with the same address, suites, components
# and key, and the package lists are updated. Nothing is done when the source is there.
set -euo pipefail
cd "$(dirname "$0")/.."

folder=${1:-build/third_party}
if ! version=$(dpkg-query -W -f='${Version}' libzstd-dev 2>/dev/null) || [[ -z $version ]]; then
  echo "fetch-zstd-source: libzstd-dev is not installed (scripts/install-dependencies.sh installs it)" >&2
  exit 1
fi
source_package=$(dpkg-query -W -f='${source:Package}' libzstd-dev)
destination="$folder/libzstd_$version"
# The unpacked tree is renamed into place only when complete, so its CMake project is the mark.
if [[ -f $destination/build/cmake/CMakeLists.txt ]]; then
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

source_known() {
  apt-cache showsrc --only-source "$source_package" 2>/dev/null | grep -qxF "Version: $version"
}

# Writes a deb-src copy of the apt entry that offers libzstd-dev $version.
add_source_entry() {
  local repository suite component entry file index
  # "libzstd-dev | <version> | <site> <suite>/<component> <arch> Packages"
  read -r repository suite _ <<<"$(apt-cache madison libzstd-dev |
    awk -F' [|] ' -v v="$version" '$2 == v && $3 ~ / Packages$/ { print $3; exit }')"
  if [[ -z $repository ]]; then
    echo "fetch-zstd-source: no apt source offers libzstd-dev $version any more; upgrade it (apt-get install libzstd-dev) and run this again" >&2
    exit 1
  fi
  component=${suite#*/}
  suite=${suite%%/*}
  entry=$(apt-get indextargets --format '$(TARGET_OF) $(REPO_URI) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' |
    awk -v r="${repository%/}/" -v s="$suite" -v c="$component" '$1 == "deb" && $2 == r && $3 == s && $4 == c { print $5; exit }')
  if [[ -z $entry ]]; then
    echo "fetch-zstd-source: cannot tell which apt entry serves $repository $suite/$component" >&2
    exit 1
  fi
  file=${entry%:*}
  index=${entry##*:}
  local name
  name="qelvyn-source-$(basename "${file%.*}")-$index"
  if [[ $file == *.sources ]]; then
    # Stanza $index of a deb822 file, with its Types changed to deb-src only.
    awk -v want="$index" '
      /^[[:space:]]*$/ { if (inside) stanza++; inside = 0; next }
      /^#/ { next }
      { if (!inside) { inside = 1; number = stanza + 1 } }
      number == want && inside {
        if (tolower($1) == "types:") print "Types: deb-src"; else print
      }' "$file" >"/tmp/$name.sources"
    "${sudo_cmd[@]}" install -m 0644 "/tmp/$name.sources" "/etc/apt/sources.list.d/$name.sources"
    rm -f "/tmp/$name.sources"
    echo "fetch-zstd-source: added /etc/apt/sources.list.d/$name.sources (deb-src of $file, entry $index)"
  else
    # Line $index of a one-line file: the same options, address, suite and components.
    sed -n "${index}p" "$file" | sed -E 's/^[[:space:]]*deb([[:space:]])/deb-src\1/' >"/tmp/$name.list"
    "${sudo_cmd[@]}" install -m 0644 "/tmp/$name.list" "/etc/apt/sources.list.d/$name.list"
    rm -f "/tmp/$name.list"
    echo "fetch-zstd-source: added /etc/apt/sources.list.d/$name.list (deb-src of $file, line $index)"
  fi
  "${sudo_cmd[@]}" apt-get update -qq
}

if ! source_known; then
  add_source_entry
  if ! source_known; then
    echo "fetch-zstd-source: apt still knows no source package $source_package $version" >&2
    exit 1
  fi
fi

mkdir -p "$folder"
work=$(mktemp -d "$folder/.libzstd.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "fetch-zstd-source: fetching the source package $source_package $version"
# As root, apt says that it downloads without its sandbox: that is expected here.
if ! (cd "$work" && apt-get source -qq --only-source "$source_package=$version") >"$work.log" 2>&1; then
  cat "$work.log" >&2
  rm -f "$work.log"
  exit 1
fi
rm -f "$work.log"
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
if [[ -z $unpacked || ! -f $unpacked/build/cmake/CMakeLists.txt ]]; then
  echo "fetch-zstd-source: the source package did not unpack into a tree with build/cmake" >&2
  exit 1
fi
rm -rf "$destination"
mv "$unpacked" "$destination"
echo "fetch-zstd-source: $destination"
