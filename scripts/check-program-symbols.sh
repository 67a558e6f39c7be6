#!/usr/bin/env bash
# Checks whether a program (or its debug file) names symbols that begin with a prefix,
# defined or not: which library code it holds or calls, whatever its imports say (a
# static library leaves no import behind).
#
#   scripts/check-program-symbols.sh <nm> <file> with|without <prefix>
set -euo pipefail

[[ $# -eq 4 ]] || { echo "usage: $0 <nm> <file> with|without <prefix>" >&2; exit 2; }
nm=$1 file=$2 mode=$3 prefix=$4

symbols=$("$nm" "$file" 2>/dev/null) || { echo "$nm cannot read the symbols of $file" >&2; exit 1; }
[[ -n $symbols ]] || { echo "$file has no symbol table" >&2; exit 1; }
# A leading underscore is how 32-bit Windows names C symbols.
matching=$(grep -E "[[:space:]]_?$prefix" <<<"$symbols" | awk '{print $NF}' | head -n 3 | tr '\n' ' ' || true)
case $mode in
  with)
    [[ -n $matching ]] || { echo "$file names no symbol that begins with $prefix" >&2; exit 1; } ;;
  without)
    [[ -z $matching ]] || { echo "$file names symbols that begin with $prefix: $matching" >&2; exit 1; } ;;
  *) echo "unknown mode '$mode'" >&2; exit 2 ;;
esac
echo "$file: ${mode} $prefix symbols${matching:+ ($matching...)}"
