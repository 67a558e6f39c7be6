#!/usr/bin/env bash
# Demonstration on Linux: the key holder publishes a signed release to a site folder that
# a real web server (nginx on a loopback port) serves; a sample install's own launcher
# (the example launcher, built on the launcher libraries) finds it on its channel,
# downloads it and has it applied; then a tampered update is refused. Everything happens
# under build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-dependencies.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target qel_vyn_updater update_signer example_launcher

bin=$PWD/build/linux/bin
key=$PWD/launcher/updater/keys/development_private_key.TESTS_AND_DEMO_ONLY.json
demo=$PWD/build/demo
rm -rf "$demo"
mkdir -p "$demo/install" "$demo/release"
install=$demo/install
stage=$install/updates/stage
launcher=$install/qel_vyn_launcher.exe

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# What the launcher's download step would do: the four files under files/, the manifest
# and its signature beside them.
stage_release() {
  rm -rf "$stage"
  mkdir -p "$stage/files"
  cp "$demo/release/"* "$stage/files/"
  cp "$demo/manifest.json" "$demo/manifest.sig" "$stage/"
}

say "A sample install: the four launcher files of release 1"
cp "$bin/example_launcher" "$launcher"
cp "$bin/qel_vyn_updater" "$install/qel_vyn_updater.exe"
for name in qel_vyn_core.exe vyninjector.exe; do
  echo "release 1 of $name" >"$install/$name"
done
ls -l "$install"

say "The key holder builds release 2 and signs its manifest"
cp "$bin/example_launcher" "$demo/release/qel_vyn_launcher.exe"
cp "$bin/qel_vyn_updater" "$demo/release/qel_vyn_updater.exe"
echo "release 2" | tee -a "$demo/release/qel_vyn_launcher.exe" >>"$demo/release/qel_vyn_updater.exe"
for name in qel_vyn_core.exe vyninjector.exe; do
  echo "release 2 of $name" >"$demo/release/$name"
done
"$bin/update_signer" manifest --key-file "$key" "2.0.0" 2 "$demo/release" "$demo/manifest.json"
"$bin/update_signer" sign "$key" "$demo/manifest.json" "$demo/manifest.sig"
cat "$demo/manifest.json"
cat "$demo/manifest.sig"

say "The key holder publishes release 2 on the channel \"stable\" of a site folder"
"$bin/update_signer" publish "$key" "$demo/manifest.json" "$demo/manifest.sig" "$demo/release" "$demo/site" stable
(cd "$demo/site" && find . -type f | sort)
cat "$demo/site/stable/latest.json"

say "Any static web server can serve the site: here nginx on a loopback port"
port=$(scripts/static-web-server.sh start "$demo/web" "$demo/site")
trap 'scripts/static-web-server.sh stop "$demo/web"' EXIT
feed=http://127.0.0.1:$port
echo "serving $demo/site at $feed"

say "The launcher starts: it asks its channel, downloads release 2, checks it, starts the updater and exits"
"$launcher" --feed "$feed" --channel stable | tee "$demo/launcher_output.txt"
updater_pid=$(sed -n 's/.*updater started as PID \([0-9]*\).*/\1/p' "$demo/launcher_output.txt")
echo "the launcher has exited; the updater (PID $updater_pid) goes on"
for _ in $(seq 1200); do kill -0 "$updater_pid" 2>/dev/null || break; sleep 0.1; done
# The new launcher notes its health check just after the updater has seen its marker.
for _ in $(seq 100); do grep -q "health .*confirmed" "$install/example_launcher.log" 2>/dev/null && break; sleep 0.1; done

say "The log"
cat "$install/updates/launcher_updater.log"
say "The state file"
cat "$install/updates/launcher_last_update.json"
say "The rollback directory keeps release 1"
ls -l "$install/updates/launcher_rollback/"*
say "The new launcher, started by the updater, confirmed its health"
cat "$install/example_launcher.log"
tail -c 10 "$launcher"
[[ -d $stage ]] && echo "stage still there" || echo "stage directory removed"

say "The next start of the launcher sees release 2 in place, and the channel has nothing newer"
"$launcher" --feed "$feed" --channel stable

say "A release that is not newer than the installed one is dropped"
stage_release
"$launcher"

say "A tampered update is refused"
stage_release
echo "extra" >>"$stage/files/vyninjector.exe"
"$launcher"
stage_release
sed -i 's/"2.0.0"/"2.0.1"/' "$stage/manifest.json"
"$launcher"
