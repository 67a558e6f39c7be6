#!/usr/bin/env bash
# Fixtures that only the host system can make, set up by CTest before the unit tests of
# either build and removed after them. A Windows test program under wine can neither take
# its own rights away (wine runs as the host user and ignores access control lists) nor
# plant a symbolic link (its CreateSymbolicLinkW makes nothing), so the host does both:
#
#   DIR/denied/            a folder that the tests' user cannot change, holding file.bin:
#                          mode 0555, or, for root (whom no mode stops), the immutable
#                          flag (chattr +i)
#   DIR/denied-install/    an install that nobody may write in, made the same way: the
#                          four launcher files ("old <name>") and a writable updates/
#   DIR/links/             target.bin, folder/ and links to them: file.link -> target.bin,
#                          dangling.link -> missing.bin, folder.link -> folder
#
# When the folder cannot be made unchangeable here (root without the right to set the
# immutable flag, or a file system without it), DIR/denied.unavailable says why instead,
# and the tests that need it report that they could not run.
#
#   host_fixtures.sh setup DIR     (removes what an earlier run left first)
#   host_fixtures.sh cleanup DIR
set -euo pipefail

action=${1:-}
dir=${2:-}
if [[ -z $dir || ( $action != setup && $action != cleanup ) ]]; then
  echo "usage: host_fixtures.sh setup|cleanup DIR" >&2
  exit 2
fi

# Takes the right to change a folder away (`deny FOLDER`): the immutable flag for root,
# whom no mode stops, mode 0555 for anyone else. Prints why it could not.
deny() {
  local why
  if [[ $(id -u) -eq 0 ]]; then
    why=$(chattr +i "$1" 2>&1) || echo "chattr +i failed: $why"
  else
    why=$(chmod 0555 "$1" 2>&1) || echo "chmod 0555 failed: $why"
  fi
}

allow() {
  chattr -i "$1" 2>/dev/null || true
  chmod 0755 "$1"
}

cleanup() {
  for folder in "$dir/denied" "$dir/denied-install"; do
    [[ -d $folder ]] && allow "$folder"
  done
  rm -rf "$dir"
}

cleanup
[[ $action == cleanup ]] && exit 0

mkdir -p "$dir/denied" "$dir/links/folder"
printf 'held\n' >"$dir/denied/file.bin"
printf 'target\n' >"$dir/links/target.bin"
ln -s target.bin "$dir/links/file.link"
ln -s missing.bin "$dir/links/dangling.link"
ln -s folder "$dir/links/folder.link"

mkdir -p "$dir/denied-install/updates"
for name in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
  printf 'old %s' "$name" >"$dir/denied-install/$name"
done

for folder in denied denied-install; do
  why=$(deny "$dir/$folder")
  # Whatever was tried, the folder must refuse a new file now.
  if (: >"$dir/$folder/probe") 2>/dev/null; then
    rm -f "$dir/$folder/probe"
    printf 'the folder stayed writable (user %s): %s\n' "$(id -un)" "${why:-no error}" >"$dir/$folder.unavailable"
    allow "$dir/$folder"
  fi
done
exit 0
