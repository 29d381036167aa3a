#!/usr/bin/env bash
# Builds a private little world and runs one command inside it:
#   e2e-world.sh <build-dir> [tarn-sim options...] -- <command> [arguments...]
# Two network namespaces joined by a veth pair. The server side holds a
# wireguard-go interface (10.64.0.1/16, port 51820 on 10.99.0.1) and tarn-sim,
# which hands that server out as every region and makes each registered device
# its peer. The command runs on the client side (10.99.0.2) with a private
# home, D-Bus session and gnome-keyring, a recording resolvconf, and
# TARN_API_BASE pointing at the simulator. So a Connect there brings up a real
# tunnel that changes nothing outside the world: not the machine's routes,
# not /etc/resolv.conf, not the user's keyring or configuration.
# TARN_WORLD_SERVER_PID names a process in the server side's namespaces, for
# tests that add an outside host there.
# As root it uses the machine's namespaces support directly; otherwise it
# first enters a user namespace of its own (root only inside it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
holder="$root/tests/tools/e2e/namespace-holder.sh"

if [[ $# -lt 3 ]]; then
    echo "usage: $0 <build-dir> [tarn-sim options...] -- <command> [arguments...]" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
shift
sim_options=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    sim_options+=("$1")
    shift
done
[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || { echo "$0: no command given" >&2; exit 2; }

if [[ $(id -u) -ne 0 ]]; then
    # The user namespace's own network namespace keeps even the veth pair off the machine.
    exec unshare --user --map-root-user --net --mount -- "$0" "$build" "${sim_options[@]}" -- "$@"
fi

# The root helper from the build tree, placed at its installed path inside the world.
helper="$build/libexec/tarn/tarn-helper"
installed_helper="$(sed -n 's/.*installedHelperPath = "\(.*\)";/\1/p' "$build/generated/BuildConfig.h")"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/tarn-world.XXXXXX")"
mkdir -p "$scratch/srv" "$scratch/cli/home"
chmod 755 "$scratch"
mkfifo "$scratch/srv.in" "$scratch/cli.in"

sim_pid=""
server_pid=""
client_pid=""
cleanup() {
    [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    # Closing the holders' input makes them take their interfaces down and leave.
    exec 3>&- 4>&- 2>/dev/null || true
    [[ -n "$server_pid" ]] && wait "$server_pid" 2>/dev/null
    [[ -n "$client_pid" ]] && wait "$client_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

unshare --net --mount --propagation private "$holder" server "$scratch/srv" <"$scratch/srv.in" >"$scratch/srv.out" 2>"$scratch/srv.err" &
server_pid=$!
exec 3>"$scratch/srv.in"
unshare --net --mount --propagation private "$holder" client "$scratch/cli" "$helper" "$installed_helper" <"$scratch/cli.in" >"$scratch/cli.out" 2>"$scratch/cli.err" &
client_pid=$!
exec 4>"$scratch/cli.in"

wait_for() { # file pattern
    for _ in $(seq 300); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "$0: timed out waiting for $1:" >&2
    cat "$1" "${1%.out}.err" >&2 2>/dev/null || true
    return 1
}
wait_for "$scratch/srv.out" '^READY$'
wait_for "$scratch/cli.out" '^READY$'
server_key="$(sed -n 's/^PUBLIC_KEY //p' "$scratch/srv.out")"
bus="$(sed -n 's/^DBUS_ADDRESS //p' "$scratch/cli.out")"

# Made straight inside the two namespaces.
ip link add tvs netns "$server_pid" type veth peer name tvc netns "$client_pid"
nsenter --target "$server_pid" --net ip address add 10.99.0.1/24 dev tvs
nsenter --target "$server_pid" --net ip link set tvs up
nsenter --target "$client_pid" --net ip address add 10.99.0.2/24 dev tvc
nsenter --target "$client_pid" --net ip link set tvc up

nsenter --target "$server_pid" --net --mount "$build/tools/sim/tarn-sim" --host 0.0.0.0 --port 8080 \
    --wg-interface wgsrv --wg-public-key "$server_key" --wg-endpoint 10.99.0.1:51820 "${sim_options[@]}" \
    >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
wait_for "$scratch/sim.out" 'listening on'

# Each side's link-local IPv6 address stays tentative for a second or two
# (duplicate address detection), and its local route appears only after: the
# world is handed over once its network has stopped changing by itself, or a
# command comparing the network before and after an action of its own sees
# the kernel's late change as the action's.
settled() { # namespace holder, interface
    [[ -n "$(nsenter --target "$1" --net ip -6 -o address show dev "$2" scope link -tentative)" ]]
}
for _ in $(seq 100); do
    settled "$server_pid" tvs && settled "$client_pid" tvc && break
    sleep 0.05
done

# A Wayland socket is named relative to the runtime directory, which changes here.
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
status=0
nsenter --target "$client_pid" --net --mount env \
    HOME="$scratch/cli/home" XDG_CONFIG_HOME="$scratch/cli/home/.config" \
    XDG_RUNTIME_DIR="$scratch/cli/runtime" XDG_DATA_HOME="$scratch/cli/data" \
    DBUS_SESSION_BUS_ADDRESS="$bus" TARN_API_BASE="http://10.99.0.1:8080" TARN_API_ALLOW_HTTP="http://10.99.0.1:8080" \
    TARN_WORLD=1 TARN_WORLD_SERVER_PID="$server_pid" "$@" || status=$?
exit "$status"
