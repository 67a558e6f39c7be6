#!/usr/bin/env bash
# Checks the shared libraries (ELF NEEDED) or DLLs (PE imports) that a program loads.
#
#   scripts/check-program-imports.sh <objdump> <program> only <name>...
#       every library the program loads is one of the names (case does not matter)
#   scripts/check-program-imports.sh <objdump> <program> without <prefix>...
#       no library the program loads begins with one of the prefixes
set -euo pipefail

[[ $# -ge 4 ]] || { echo "usage: $0 <objdump> <program> only|without <name>..." >&2; exit 2; }
objdump=$1 program=$2 mode=$3
shift 3

mapfile -t loaded < <("$objdump" -p "$program" | awk '/^[[:space:]]*NEEDED/ {print $2} /DLL Name:/ {print $3}' |
                      tr '[:upper:]' '[:lower:]')
if ((${#loaded[@]} == 0)); then
  echo "$program: no imports found by $objdump" >&2
  exit 1
fi
status=0
for library in "${loaded[@]}"; do
  listed=0
  for name in "$@"; do
    name=${name,,}
    case $mode in
      only) [[ $library == "$name" ]] && listed=1 ;;
      without) [[ $library == "$name"* ]] && listed=1 ;;
      *) echo "unknown mode '$mode'" >&2; exit 2 ;;
    esac
  done
  if [[ $mode == only && $listed == 0 ]]; then
    echo "$program loads $library, which is not one of: $*" >&2
    status=1
  elif [[ $mode == without && $listed == 1 ]]; then
    echo "$program loads $library, which it must not" >&2
    status=1
  fi
done
[[ $status == 0 ]] && echo "$program loads: ${loaded[*]}"
exit $status
