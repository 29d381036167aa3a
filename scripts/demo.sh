#!/usr/bin/env bash
# Builds TARN, starts the service simulator with a seeded account, and runs the
# app against it. Ctrl-C (or Quit TARN in the panel) ends the demo; the
# simulator is stopped on the way out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
seed_account="1111-2222-3333-4444"

"$root/scripts/install-deps.sh" demo
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
cmake --build "$build" --target tarn tarn-sim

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
  - Connecting needs wg-quick and administrator rights; without them the
    panel shows the install hint or the error it gets.
  - "Quit TARN" ends the app; Ctrl-C here ends the demo.
INFO

run=(env TARN_API_BASE="$api_base" "$build/src/app/tarn")
# Without a session bus there is no Secret Service: bring a private one.
if [[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    run=("$root/scripts/with-keyring.sh" "${run[@]}")
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display here (\$DISPLAY and \$WAYLAND_DISPLAY are unset): running on a virtual X server" \
         "(xvfb-run), where the app shows its no-tray window but nobody can see it."
    run=(xvfb-run -a "${run[@]}")
fi
"${run[@]}"
