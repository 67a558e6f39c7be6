#!/usr/bin/env bash
# Demonstration on Linux: a sample install with a running launcher receives a signed
# update, then a tampered update is refused. Everything happens under build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target qel_vyn_updater update_signer test_launcher

bin=$PWD/build/linux/bin
key=$PWD/launcher/updater/keys/development_private_key.TESTS_AND_DEMO_ONLY.json
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/install" "$demo/release" "$demo/stage/files"
install=$demo/install

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "A sample install: the four launcher files, with the launcher running"
cp "$bin/test_launcher" "$install/qel_vyn_launcher.exe"
for name in qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
  echo "release 1 of $name" >"$install/$name"
done
echo "report-pid" >"$install/test_launcher_mode.txt"
(cd "$install" && "$install/qel_vyn_launcher.exe" &)
for _ in $(seq 50); do [[ -s $install/test_launcher.pid ]] && break; sleep 0.1; done
old_pid=$(cat "$install/test_launcher.pid")
ls -l "$install"
echo "old launcher running as PID $old_pid"

say "The key holder builds release 2 and signs its manifest"
cp "$bin/test_launcher" "$demo/release/qel_vyn_launcher.exe"
echo "release 2" >>"$demo/release/qel_vyn_launcher.exe"
for name in qel_vyn_core.exe vyninjector.exe qel_vyn_updater.exe; do
  echo "release 2 of $name" >"$demo/release/$name"
done
"$bin/update_signer" manifest --key-file "$key" "2.0.0" 2 "$demo/release" "$demo/manifest.json"
"$bin/update_signer" sign "$key" "$demo/manifest.json" "$demo/manifest.sig"
cat "$demo/manifest.json"
cat "$demo/manifest.sig"

say "The launcher stages the release and starts the updater, then exits"
cp "$demo/release/"* "$demo/stage/files/"
"$bin/qel_vyn_updater" -verify-only -stage "$demo/stage" -manifest "$demo/manifest.json" -sig "$demo/manifest.sig" -install-dir "$install"
rm -f "$install/test_launcher.pid"
"$bin/qel_vyn_updater" -stage "$demo/stage" -manifest "$demo/manifest.json" -sig "$demo/manifest.sig" \
  -install-dir "$install" -restart "$install/qel_vyn_launcher.exe" -health-token "demo-$RANDOM" \
  -wait-pid "$old_pid" &
updater=$!
sleep 1
kill "$old_pid"   # the old launcher exits; the updater goes on
status=0
wait $updater || status=$?
echo "updater exit status: $status"

say "The log"
cat "$install/updates/launcher_updater.log"
say "The state file"
cat "$install/updates/launcher_last_update.json"
say "The rollback directory keeps release 1"
ls -l "$install/updates/launcher_rollback/"*
say "The new launcher confirmed its health and runs"
new_pid=$(cat "$install/test_launcher.pid" 2>/dev/null || true)
echo "launcher runs: $(tr '\n' '|' <"$install/test_launcher_runs.txt")"
[[ -n $new_pid ]] && ps -o pid,stat,args -p "$new_pid" || true
tail -c 10 "$install/qel_vyn_launcher.exe"; echo
[[ -d $demo/stage ]] && echo "stage still there" || echo "stage directory removed"

say "A tampered update is refused"
mkdir -p "$demo/stage/files"
cp "$demo/release/"* "$demo/stage/files/"
echo "extra" >>"$demo/stage/files/vyninjector.exe"
status=0
"$bin/qel_vyn_updater" -stage "$demo/stage" -manifest "$demo/manifest.json" -sig "$demo/manifest.sig" \
  -install-dir "$install" -restart "$install/qel_vyn_launcher.exe" -health-token "demo-2" || status=$?
echo "updater exit status: $status"
sed 's/\r$//' "$install/updates/launcher_updater.log" | tail -n 1
cp "$demo/release/vyninjector.exe" "$demo/stage/files/"
sed -i 's/"2.0.0"/"2.0.1"/' "$demo/manifest.json"
status=0
"$bin/qel_vyn_updater" -verify-only -stage "$demo/stage" -manifest "$demo/manifest.json" -sig "$demo/manifest.sig" -install-dir "$install" || status=$?
echo "updater exit status: $status"
sed 's/\r$//' "$install/updates/launcher_updater.log" | tail -n 1

touch "$install/test_launcher_stop"
