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
#   DIR/trust/             entries for the ownership rule (launcher_platform/ownership.h), for the
#                          builds alike (wine derives a file's owner and access control
#                          list from its owner and mode): folders own/ (0755), open/
#                          (0777), group/ (0775), others/ (owned by user 4242); files
#                          own.bin (0644), open.bin (0666), others.bin (user 4242),
#                          twice.bin with a second name twice-again.bin; own.link -> own;
#                          and installs, each with the four launcher files ("old <name>")
#                          and a journal that would remove all four (phase "replace",
#                          nothing existed before): open-install/ (the install folder
#                          0777), open-updates-install/ ("updates" 0777),
#                          linked-install/ ("updates" a link to the folder elsewhere/,
#                          which holds such a journal too), linked-rollback-install/
#                          ("updates/launcher_rollback" a link to victim/, which holds
#                          three folders of somebody's), others-install/ (owned by user
#                          4242), open-rollback-install/ (no updater of its own; the
#                          journal's rollback folder, open to all (0777), holds one).
#                          open-updater-install/ (the install and "updates" as they
#                          should be, no journal, but the updater open to all: 0666),
#                          open-updater-folder/ (an updater, 0644, in a folder open to
#                          all), others-updater-install/ (the updater of user 4242).
#                          A refused run changes none of them.
#
# When the folder cannot be made unchangeable here (root without the right to set the
# immutable flag, or a file system without it), DIR/denied.unavailable says why instead,
# and the tests that need it report that they could not run. The same holds for what
# belongs to user 4242, which only root can make: DIR/trust/others.unavailable.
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

# A journal as a planted one would be: the four targets "did not exist", so putting the
# install back would remove them all.
planted_journal() {
  local items="" name
  for name in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
    [[ -n $items ]] && items+=","
    items+=$'\n    {"target": "'"$name"'", "existed": false, "backed_up": false, "backup_size": -1, "backup_sha256": "", "moved_aside": ""}'
  done
  printf '{\n  "journal_version": 2,\n  "release": "6.6.6",\n  "sequence": 666,\n  "rollback_dir": "20240501T134510.123456789Z",\n  "phase": "replace",\n  "items": [%s\n  ]\n}\n' "$items" >"$1"
}

trust_install() {
  local name
  mkdir -p "$1/updates"
  for name in qel_vyn_launcher.exe qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
    printf 'old %s' "$name" >"$1/$name"
  done
  planted_journal "$1/updates/launcher_update_journal.json"
  chmod 0755 "$1" "$1/updates"
}

trust="$dir/trust"
mkdir -p "$trust/own" "$trust/open" "$trust/group" "$trust/others"
chmod 0755 "$trust/own" "$trust/others"
chmod 0777 "$trust/open"
chmod 0775 "$trust/group"
printf 'own\n' >"$trust/own.bin"
printf 'open\n' >"$trust/open.bin"
printf 'others\n' >"$trust/others.bin"
printf 'twice\n' >"$trust/twice.bin"
chmod 0644 "$trust/own.bin" "$trust/others.bin" "$trust/twice.bin"
chmod 0666 "$trust/open.bin"
ln "$trust/twice.bin" "$trust/twice-again.bin"
ln -s own "$trust/own.link"
trust_install "$trust/open-install"
chmod 0777 "$trust/open-install"
trust_install "$trust/open-updates-install"
chmod 0777 "$trust/open-updates-install/updates"
trust_install "$trust/linked-install"
rm -r "$trust/linked-install/updates"
mkdir -p "$trust/elsewhere"
planted_journal "$trust/elsewhere/launcher_update_journal.json"
ln -s ../elsewhere "$trust/linked-install/updates"
trust_install "$trust/linked-rollback-install"
rm "$trust/linked-rollback-install/updates/launcher_update_journal.json"
for folder in 20260101T000000Z 20260201T000000Z 20260301T000000Z; do
  mkdir -p "$trust/victim/$folder"
  printf 'kept\n' >"$trust/victim/$folder/keep.bin"
done
ln -s ../../victim "$trust/linked-rollback-install/updates/launcher_rollback"
trust_install "$trust/open-rollback-install"
rm "$trust/open-rollback-install/qel_vyn_updater.exe"
stamp=20240501T134510.123456789Z
mkdir -p "$trust/open-rollback-install/updates/launcher_rollback/$stamp"
printf 'planted updater' >"$trust/open-rollback-install/updates/launcher_rollback/$stamp/qel_vyn_updater.exe"
sed -i '/qel_vyn_updater.exe/s/"existed": false, "backed_up": false/"existed": true, "backed_up": true/' \
  "$trust/open-rollback-install/updates/launcher_update_journal.json"
chmod 0777 "$trust/open-rollback-install/updates/launcher_rollback/$stamp"
trust_install "$trust/open-updater-install"
rm "$trust/open-updater-install/updates/launcher_update_journal.json"
chmod 0666 "$trust/open-updater-install/qel_vyn_updater.exe"
mkdir -p "$trust/open-updater-folder"
printf 'old qel_vyn_updater.exe' >"$trust/open-updater-folder/qel_vyn_updater.exe"
chmod 0644 "$trust/open-updater-folder/qel_vyn_updater.exe"
chmod 0777 "$trust/open-updater-folder"
trust_install "$trust/others-updater-install"
rm "$trust/others-updater-install/updates/launcher_update_journal.json"
trust_install "$trust/others-install"
if [[ $(id -u) -eq 0 ]]; then
  chown 4242:4242 "$trust/others" "$trust/others.bin"
  chown -R 4242:4242 "$trust/others-install"
  chown 4242:4242 "$trust/others-updater-install/qel_vyn_updater.exe"
else
  printf 'only root can give a file to another user (this is user %s)\n' "$(id -un)" >"$trust/others.unavailable"
fi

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
