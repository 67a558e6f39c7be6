#!/usr/bin/env bash
# Checks the product executable:
# - PE32 for i386, windows subsystem, no DLL imports but the system's;
# - the application manifest embedded;
# - stripped: no .debug_* section; a .gnu_debuglink section naming "<exe>.debug", which
#   lies beside it and holds the debug information;
# - no libzstd code (no ZSTD_ symbol in the debug file's symbol table): only the
#   launcher's kit and the signer apply or make patches;
# - DllCharacteristics DYNAMIC_BASE and NX_COMPAT, with base relocations to move it by;
# - a version resource: FILEVERSION and PRODUCTVERSION, and the FileVersion and
#   ProductVersion strings, all the version given; the build identity given as the
#   "Comments" string, which is also the identity the program itself prints; ProductName
#   and CompanyName "QEL VYN"; a FileDescription.
# usage: check-windows-product.sh <exe> <version a.b.c.d> <build identity>
set -euo pipefail
if (($# != 3)); then echo "usage: $0 <exe> <version> <build identity>" >&2; exit 2; fi
exe=$1
version=$2
identity=$3
triple=i686-w64-mingw32
headers=$($triple-objdump -p "$exe")
sections=$($triple-objdump -h "$exe" | awk '$1 ~ /^[0-9]+$/ {print $2}')

grep -q "^architecture: i386" <<<"$($triple-objdump -f "$exe")" || { echo "not i386"; exit 1; }
grep -qE "^Magic[[:space:]]+010b" <<<"$headers" || { echo "not PE32"; exit 1; }
grep -qE "^Subsystem[[:space:]]+00000002" <<<"$headers" || { echo "not the windows subsystem"; exit 1; }

"$(dirname "$0")/check-program-imports.sh" "$triple-objdump" "$exe" only \
  KERNEL32.dll ADVAPI32.dll USER32.dll WS2_32.dll SHELL32.dll msvcrt.dll bcrypt.dll ntdll.dll || exit 1

grep -q 'name="QEL.VYN.Agent"' "$exe" || { echo "application manifest missing"; exit 1; }
grep -q 'level="asInvoker"' "$exe" || { echo "execution level missing"; exit 1; }

# Stripped, with the debug information beside it.
if grep -q '^\.debug_' <<<"$sections"; then
  echo "debug sections left in the executable: $(grep '^\.debug_' <<<"$sections" | tr '\n' ' ')"; exit 1
fi
grep -qx '\.gnu_debuglink' <<<"$sections" || { echo "no .gnu_debuglink section"; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# objcopy writes a copy of the executable as well; only the dumped section is read.
$triple-objcopy --dump-section .gnu_debuglink="$scratch/link" "$exe" "$scratch/copy.exe"
# The section holds the file name, NUL-terminated, then padding and a CRC.
debug_name=$(head -z -n 1 "$scratch/link" | tr -d '\0')
[[ $debug_name == "$(basename "$exe").debug" ]] || { echo "debug link names \"$debug_name\", not $(basename "$exe").debug"; exit 1; }
debug_file=$(dirname "$exe")/$debug_name
[[ -f $debug_file ]] || { echo "debug file missing: $debug_file"; exit 1; }
$triple-objdump -h "$debug_file" | grep -q ' \.debug_info ' || { echo "no debug information in $debug_file"; exit 1; }
"$(dirname "$0")/check-program-symbols.sh" "$triple-nm" "$debug_file" without ZSTD_ || exit 1
# Address-space randomisation and no execution from data pages.
characteristics=$(awk '$1 == "DllCharacteristics" {print $2}' <<<"$headers")
[[ -n $characteristics ]] || { echo "no DllCharacteristics"; exit 1; }
((0x$characteristics & 0x0040)) || { echo "DYNAMIC_BASE not set (DllCharacteristics $characteristics)"; exit 1; }
((0x$characteristics & 0x0100)) || { echo "NX_COMPAT not set (DllCharacteristics $characteristics)"; exit 1; }
grep -qx '\.reloc' <<<"$sections" || { echo "no base relocations (.reloc)"; exit 1; }

# The version resource, as windres reads it back from the executable.
resources=$($triple-windres -i "$exe" -O rc)
numbers=${version//./, }
expect_line() { # pattern what
  grep -qxF -- "$1" <<<"$resources" || { echo "version resource: $2 missing (expected the line: $1)"; exit 1; }
}
expect_line " FILEVERSION $numbers" "FILEVERSION $version"
expect_line " PRODUCTVERSION $numbers" "PRODUCTVERSION $version"
expect_line "      VALUE \"FileVersion\", \"$version\"" "FileVersion $version"
expect_line "      VALUE \"ProductVersion\", \"$version\"" "ProductVersion $version"
expect_line "      VALUE \"Comments\", \"$identity\"" "the build identity (Comments)"
expect_line "      VALUE \"ProductName\", \"QEL VYN\"" "ProductName"
expect_line "      VALUE \"CompanyName\", \"QEL VYN\"" "CompanyName"
grep -qE '^      VALUE "FileDescription", ".+"$' <<<"$resources" || { echo "version resource: FileDescription missing"; exit 1; }
# The program prints its identity from its own text: the resource must not tell another.
grep -qF -- "$identity" <(tr -c '[:print:]' '\n' <"$exe") || { echo "the program's own text does not hold $identity"; exit 1; }

echo "ok: $exe is a stripped static PE32 windows-subsystem program with its manifest, debug link," \
  "DYNAMIC_BASE and NX_COMPAT, no libzstd code, and version $version ($identity)"
