#!/usr/bin/env bash
# Times a connect against bare `wg-quick up`, as root inside the namespace
# world (scripts/e2e-world.sh: a real wireguard-go server behind the service
# simulator, a private keyring and home), signed in:
#   - `tarnctl connect sg`, a fresh process each time, then `tarnctl disconnect`;
#   - a connect from the running app's model (app-model-connect), then its disconnect.
# Each is interleaved with a bare `wg-quick up` / `down` of the configuration
# the client wrote. Prints the medians, and each side's ratio to the bare runs
# interleaved with it; also the medians of `tarnctl --version` and `tarnctl status`.
# Not part of tools/bench/run.sh: it needs root and takes a minute or two.
# Usage: tools/bench/connect-bench.sh [runs]   (default 10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
runs="${1:-10}"

if [[ -z "${TARN_CONNECT_BENCH_INSIDE:-}" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "connect benchmark skipped: it needs root (network namespaces, wg-quick)"
        exit 0
    fi
    for tool in wireguard-go wg-quick wg; do
        if ! command -v "$tool" >/dev/null; then
            echo "connect benchmark skipped: $tool is missing (scripts/install-deps.sh)"
            exit 0
        fi
    done
    cmake --build "$build" --target tarnctl tarn-sim tarn-helper app-model-connect >/dev/null
    export TARN_CONNECT_BENCH_INSIDE=1
    exec "$root/scripts/e2e-world.sh" "$build" -- bash "$root/tools/bench/connect-bench.sh" "$runs"
fi

# Inside the world's client side: HOME, the keyring and TARN_API_BASE are the world's.
# TARN_BENCH_TARNCTL times another tarnctl binary (an older build, say) in the same world.
tarnctl="${TARN_BENCH_TARNCTL:-$build/src/bin/tarnctl/tarnctl}"
driver="$build/tools/bench/app-model-connect"
work="$(mktemp -d)"
app_pid=""
cleanup() {
    [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
    wg-quick down "$work/bare/wg0.conf" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "connect benchmark: $1" >&2
    cat "$work/last.out" >&2 2>/dev/null || true
    exit 1
}
quiet() {
    "$@" >"$work/last.out" 2>&1 || fail "failed: $*"
}
# Microseconds, without starting a process.
now() { echo "${EPOCHREALTIME/./}"; }
# timed <array> <command...>: appends the command's wall time in milliseconds.
timed() {
    local -n samples="$1"
    shift
    local start
    start=$(now)
    "$@" >"$work/last.out" 2>&1 || fail "failed: $*"
    samples+=("$(awk -v t=$(($(now) - start)) 'BEGIN { printf "%.1f", t / 1000 }')")
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
        END { printf "%.1f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

quiet "$tarnctl" create-account
# A first connect writes the configuration that bare wg-quick brings up too.
quiet "$tarnctl" connect sg
quiet "$tarnctl" disconnect
mkdir -m 700 "$work/bare"
install -m 600 "$HOME/.config/tarn/wg0.conf" "$work/bare/wg0.conf"

bare_ctl=()
ctl_connect=()
ctl_version=()
ctl_status=()
for _ in $(seq "$runs"); do
    timed bare_ctl wg-quick up "$work/bare/wg0.conf"
    quiet wg-quick down "$work/bare/wg0.conf"
    timed ctl_connect "$tarnctl" connect sg
    quiet "$tarnctl" disconnect
    timed ctl_version "$tarnctl" --version
    timed ctl_status "$tarnctl" status
done

# The running app: started once, then driven like its button.
coproc APP { exec "$driver" 2>"$work/app.err"; }
app_pid=$APP_PID
answer=""
ask() { # word: the driver's answer line lands in $answer
    echo "$1" >&"${APP[1]}"
    read -r -t 60 answer <&"${APP[0]}" || { cp "$work/app.err" "$work/last.out"; fail "the app model did not answer $1"; }
}
read -r -t 60 ready <&"${APP[0]}" || true
[[ "${ready:-}" == ready ]] || { cp "$work/app.err" "$work/last.out"; fail "the app model did not start"; }
bare_app=()
app_connect=()
app_up=()
for _ in $(seq "$runs"); do
    timed bare_app wg-quick up "$work/bare/wg0.conf"
    quiet wg-quick down "$work/bare/wg0.conf"
    ask connect
    read -r word flow up <<<"$answer"
    [[ "$word" == connect ]] || fail "app model connect: $word $flow $up"
    app_connect+=("$flow")
    app_up+=("$up")
    ask disconnect
    read -r word rest <<<"$answer"
    [[ "$word" == disconnect ]] || fail "app model disconnect: $word $rest"
done

bare_ctl_median=$(median "${bare_ctl[@]}")
ctl_median=$(median "${ctl_connect[@]}")
bare_app_median=$(median "${bare_app[@]}")
app_median=$(median "${app_connect[@]}")
app_up_median=$(median "${app_up[@]}")
echo "Connect, $runs runs each, as root in the namespace world against a wireguard-go server (medians):"
echo "  bare wg-quick up:          ${bare_ctl_median} ms"
echo "  tarnctl connect sg:        ${ctl_median} ms = $(ratio "$ctl_median" "$bare_ctl_median")x bare (target at most 1.25x)"
echo "  bare wg-quick up:          ${bare_app_median} ms"
echo "  app model connect:         ${app_median} ms = $(ratio "$app_median" "$bare_app_median")x bare (target at most 1.15x)"
echo "    of which until up:       ${app_up_median} ms = $(ratio "$app_up_median" "$bare_app_median")x bare"
echo "  tarnctl --version:         $(median "${ctl_version[@]}") ms"
echo "  tarnctl status (signed in, disconnected): $(median "${ctl_status[@]}") ms"
# Other work on the machine skews all of these; the ratios less so.
echo "  load average at the end:   $(cut -d' ' -f1-3 /proc/loadavg)"
