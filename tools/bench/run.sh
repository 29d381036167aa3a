#!/usr/bin/env bash
# Runs the root helper benchmark (tools/bench/helper-bench.sh) and the healing
# benchmark (tools/bench/healing-bench.sh), then the tray benchmark: builds what it needs, starts the service simulator,
# and measures the app on a virtual X server (Xvfb) with a stand-in tray host,
# inside a private D-Bus session with its own Secret Service. Prints figures.
# Usage: tools/bench/run.sh [idle-seconds cpu-seconds]   (defaults 30 60)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"

if [[ -z "${TARN_BENCH_INSIDE:-}" ]]; then
    # The root helper against bare wg-quick (as root; says why not otherwise).
    "$root/tools/bench/helper-bench.sh"
    # A dead tunnel healed by tarnctl watch against bare wg-quick (as root; says why not otherwise).
    "$root/tools/bench/healing-bench.sh"
    # A program outside the tunnel against the same program disconnected (as root; says why not otherwise).
    "$root/tools/bench/exclude-bench.sh"
    [[ -f "$build/CMakeCache.txt" ]] ||
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_WERROR=ON >/dev/null
    cmake --build "$build" --target tarn tarn-sim tray-bench bare-quick-window bare-quick-window-widgets \
        panel-first-frame >/dev/null
    export TARN_BENCH_INSIDE=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$root/scripts/with-keyring.sh" "${BASH_SOURCE[0]}" "$@" \
        2> >(grep -v -e dbus-daemon -e keyring -e discover_other >&2)
fi

sim_log="$(mktemp)"
"$build/tools/sim/tarn-sim" --port 0 --control >"$sim_log" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; rm -f "$sim_log"' EXIT
for _ in $(seq 50); do
    grep -q "listening on" "$sim_log" && break
    sleep 0.1
done
export TARN_API_BASE="$(sed -n 's/^tarn-sim listening on \(http:[^ ]*\)$/\1/p' "$sim_log")"
# A throw-away home, so the app's settings and wg0.conf go nowhere real.
export HOME="$(mktemp -d)"
echo "Renderer: Qt Quick software (the app and the floor both); X server: Xvfb; API: $TARN_API_BASE"
# The desktops' own tray on the bus, then the XEmbed fallback's cost.
"$build/tools/bench/tray-bench" "$build/src/bin/tarn/tarn" "$build/tools/bench/bare-quick-window" \
    "$build/tools/bench/bare-quick-window-widgets" "$@"
echo
# Inside the app's process: the panel built and its first frame, open after open.
"$build/tools/bench/panel-first-frame"
echo
"$build/tools/bench/tray-bench" --xembed "$build/src/bin/tarn/tarn" "$build/tools/bench/bare-quick-window" "$@"
