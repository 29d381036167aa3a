#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring Secret Service, so nothing touches the user's own keyring.
set -euo pipefail
if [[ -z "${TARN_IN_PRIVATE_SESSION:-}" ]]; then
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/runtime" "$scratch/data"
    chmod 700 "$scratch/runtime"
    export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" TARN_IN_PRIVATE_SESSION=1
    dbus-run-session -- "${BASH_SOURCE[0]}" "$@"
    exit $?
fi
# A non-empty password: an empty one makes gnome-keyring ask through a prompt.
echo -n "tarn-test-keyring" | gnome-keyring-daemon --unlock --replace --daemonize --components=secrets >/dev/null
exec "$@"
