#!/usr/bin/env bash
# Checks the product executable: PE32 for i386, windows subsystem, the application
# manifest embedded, and no DLL imports but the system's.
set -euo pipefail
exe=$1
objdump=i686-w64-mingw32-objdump
headers=$($objdump -p "$exe")

grep -q "^architecture: i386" <<<"$(i686-w64-mingw32-objdump -f "$exe")" || { echo "not i386"; exit 1; }
grep -qE "^Magic[[:space:]]+010b" <<<"$headers" || { echo "not PE32"; exit 1; }
grep -qE "^Subsystem[[:space:]]+00000002" <<<"$headers" || { echo "not the windows subsystem"; exit 1; }

allowed='^(KERNEL32|ADVAPI32|USER32|WS2_32|SHELL32|msvcrt|bcrypt|ntdll)\.dll$'
dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers")
echo "imports: $(tr '\n' ' ' <<<"$dlls")"
while read -r dll; do
  [[ -z $dll ]] && continue
  if ! grep -qiE "$allowed" <<<"$dll"; then echo "non-system DLL imported: $dll"; exit 1; fi
done <<<"$dlls"

grep -q 'name="QEL.VYN.Agent"' "$exe" || { echo "application manifest missing"; exit 1; }
grep -q 'level="asInvoker"' "$exe" || { echo "execution level missing"; exit 1; }
echo "ok: $exe is a static PE32 windows-subsystem program with its manifest"
