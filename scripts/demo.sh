#!/usr/bin/env bash
# Builds TARN, starts the service simulator with a seeded account, and runs the
# app against it. Ctrl-C (or Quit TARN in the panel) ends the demo; the
# simulator is stopped on the way out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
seed_account="1111-2222-3333-4444"

# The panel is for someone to look at: without a display there is nobody.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    cat >&2 <<INFO
No display here (\$DISPLAY and \$WAYLAND_DISPLAY are unset), so there is nowhere to
show the panel. Run ./scripts/demo.sh from a terminal in your desktop session.
To see the panel without one, the test command renders it into build/renders/.
INFO
    exit 1
fi

cat <<INFO
The demo installs only what it needs to build and run the app (build tools, Qt 6,
the WireGuard tools, D-Bus and gnome-keyring; not the test toolchain), builds
the app, tarnctl, the service simulator and the root helper into $build,
saves renders of the panel under $build/renders/, and starts the app.
INFO
"$root/scripts/install-deps.sh" demo
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
cmake --build "$build" --target tarn tarnctl tarn-sim tarn-helper tst_panel_shell

# The renders the README shows: the panel in each state, drawn offscreen
# against the simulator in a throw-away keyring.
echo "Drawing the panel's renders into $build/renders/ ..."
if QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software "$root/scripts/with-keyring.sh" \
    ctest --test-dir "$build" -R '^tst_panel_shell$' >"$build/demo-renders.log" 2>&1; then
    echo "Renders saved: $(ls "$build/renders"/panel-*.png 2>/dev/null | wc -l) pictures in $build/renders/"
else
    echo "The renders could not all be drawn; see $build/demo-renders.log"
fi

# Connect must never take this machine's routes. Where namespaces can be made
# (as root, or in a user namespace), the simulator and the app run inside a
# private two-namespace world with a real WireGuard server
# (scripts/e2e-world.sh): Connect really connects there, and nothing outside
# changes. The world brings its own D-Bus session and keyring.
world=""
user_namespace=""
if command -v unshare >/dev/null && command -v nsenter >/dev/null && command -v wireguard-go >/dev/null \
    && [[ -c /dev/net/tun ]]; then
    if [[ $(id -u) -eq 0 ]]; then
        world=1
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        world=1
        user_namespace=1
    fi
fi
if [[ -n "$world" ]]; then
    # The display stays reachable from the world's own home and runtime folder.
    export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
    wrapper="$build/tarnctl-demo"
    cat <<INFO
TARN is starting inside a private network namespace, against the service
simulator at http://10.99.0.1:8080 and a real WireGuard server at
10.99.0.1:51820, whose tunnel carries a DNS server that answers (10.64.0.1).
It has its own home, D-Bus session and keyring, never yours. On an X11 desktop
whose tray takes XEmbed icons (XFCE, MATE, trayer) its icon appears there;
GNOME and KDE take tray icons over the session's D-Bus only, which the world
keeps out so that your keyring stays untouched: there the panel opens as a
small window instead.

Things to try:
  - Sign in with the seeded account number $seed_account
    (it has a balance and an active VPN pass), or press "Generate number".
  - Connect: a real tunnel with a real handshake, in the namespace only;
    this machine's routes and /etc/resolv.conf stay as they are.
    Switch regions while connected, revoke devices, disconnect.
  - Refresh, open Deposit to see the QR code, copy the exports.
  - tarnctl inside the same world, from another terminal:
      $wrapper status
      $wrapper check
      $wrapper watch
  - "Quit TARN" ends the demo.
INFO
    TARN_DEMO_USER_NAMESPACE="$user_namespace" exec "$root/scripts/e2e-world.sh" "$build" --control \
        --seed-account "$seed_account" --wg-dns 10.64.0.1 -- \
        "$root/scripts/demo-inside.sh" "$build" "$wrapper" -- "$build/src/bin/tarn/tarn"
fi

sim_log="$(mktemp)"
"$build/tools/sim/tarn-sim" --port 0 --control --seed-account "$seed_account" >"$sim_log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_log"' EXIT

api_base=""
for _ in $(seq 50); do
    api_base="$(sed -n 's/^tarn-sim listening on \(http:[^ ]*\)$/\1/p' "$sim_log")"
    [[ -n "$api_base" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$sim_log" >&2; exit 1; }
    sleep 0.1
done
[[ -n "$api_base" ]] || { echo "tarn-sim did not start:" >&2; cat "$sim_log" >&2; exit 1; }

cat <<INFO
The service simulator listens on $api_base.
TARN is starting against it. Look for its icon in the system tray (a red "T"
with a status dot); click it to open the panel. Where the desktop has no tray,
the panel opens as a small window instead.

Things to try:
  - Sign in with the seeded account number $seed_account
    (it has a balance and an active VPN pass), or press "Generate number".
  - Refresh, pick a region, open Deposit to see the QR code, copy the exports.
  - Close the error banner after a bad sign-in (e.g. 0000-0000-0000-0000).
  - Connect is unavailable in this demo: here it would bring the tunnel up in
    this machine's own network namespace and take its routes, and this
    machine cannot make a private one (that needs root or user namespaces,
    plus unshare, nsenter, wireguard-go and /dev/net/tun). If an
    administrator prompt appears, cancel it.
  - "Quit TARN" ends the app; Ctrl-C here ends the demo.
INFO

# The app never sees this user's keyring, home, settings or files: the
# simulator would be handed the real session cookie over plain HTTP and,
# answering 401, have it deleted. So it always gets a throw-away home and
# runtime folder and its own Secret Service, whatever session bus is set.
demo_home="$(mktemp -d)"
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; rm -f "$sim_log"; rm -rf "$demo_home"' EXIT
# The display stays reachable from the new home and runtime folder.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
    export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
run=(env -u TARN_IN_PRIVATE_SESSION -u DBUS_SESSION_BUS_ADDRESS
    HOME="$demo_home" XDG_CONFIG_HOME="$demo_home/.config" XDG_CACHE_HOME="$demo_home/.cache"
    XDG_STATE_HOME="$demo_home/.local/state" TARN_API_BASE="$api_base"
    "$root/scripts/with-keyring.sh" "$build/src/bin/tarn/tarn")
"${run[@]}"
