#!/usr/bin/env bash
# Times healing, as root inside the namespace world (scripts/e2e-world.sh: a
# real wireguard-go server behind the service simulator), signed in, with
# `tarnctl watch --json` running (auto-reconnect on) and a stand-in for logind
# on a private system bus. Each round:
#   - connects, starts the watch and sends echo requests through the tunnel
#     every 10 ms (first-echo-reply), as a browser would keep sending;
#   - makes the server forget the device and, once the watch has read the
#     counters again (9 s), sends PrepareForSleep(false), so the watch probes
#     the tunnel at once instead of waiting minutes;
#   - notes when the watch says the tunnel is without reply or reconnecting,
#     when a peer for this client is back on the server (the simulator adds
#     the fresh device), and when the first echo reply comes back;
#   - then, with the watch stopped, takes the healed tunnel down and up by
#     hand with bare wg-quick from a copy of the root helper's configuration,
#     and notes when the first echo reply comes back through it.
# Prints median, min and max of each figure. It never judges them.
# Run by tools/bench/run.sh; it takes about 20 s a round.
# Usage: tools/bench/healing-bench.sh [rounds]   (default 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
rounds="${1:-5}"

if [[ -z "${TARN_HEALING_BENCH_INSIDE:-}" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "healing benchmark skipped: it needs root (network namespaces, wg-quick, raw ICMP)"
        exit 0
    fi
    for tool in wireguard-go wg-quick wg dbus-daemon nsenter unshare; do
        if ! PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH" command -v "$tool" >/dev/null; then
            echo "healing benchmark skipped: $tool is missing (scripts/install-deps.sh)"
            exit 0
        fi
    done
    if ! grep -q '^TARN_BUILD_TESTS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
        echo "healing benchmark skipped: it needs the logind stand-in, built with TARN_BUILD_TESTS=ON in $build"
        exit 0
    fi
    cmake --build "$build" --target tarnctl tarn-sim tarn-helper logind-standin first-echo-reply >/dev/null
    export TARN_HEALING_BENCH_INSIDE=1
    exec "$root/scripts/e2e-world.sh" "$build" -- bash "$root/tools/bench/healing-bench.sh" "$rounds"
fi

# Inside the world's client side: HOME, the keyring and TARN_API_BASE are the world's.
tarnctl="$build/src/bin/tarnctl/tarnctl"
standin="$build/tests/tunnel/logind-standin"
echo_reply="$build/tools/bench/first-echo-reply"
server_address=10.64.0.1
poll_wait=9
work="$(mktemp -d)"
bus_pid=""
watch_pid=""
stamp_pid=""
helpers=()
cleanup() {
    for pid in "${helpers[@]}" "$watch_pid" "$stamp_pid" "${LOGIND_PID:-}" "$bus_pid"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    bare_quick down "$work/bare/tarn0.conf" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "healing benchmark: $1" >&2
    for log in last.out watch.log watch.err; do
        if [[ -s "$work/$log" ]]; then
            echo "--- $log" >&2
            tail -n 20 "$work/$log" >&2
        fi
    done
    exit 1
}
quiet() {
    "$@" >"$work/last.out" 2>&1 || fail "failed: $*"
}
# Microseconds since the epoch, as first-echo-reply prints them, without starting a process.
now() { echo "${EPOCHREALTIME/./}"; }
# Bare wg-quick runs as the root helper runs it: with the system's tool
# directories only, where the world lays its recording resolvconf.
bare_quick() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C wg-quick "$@"; }
on_server() { nsenter --target "$TARN_WORLD_SERVER_PID" --net --mount -- "$@"; }
# A pause without starting a process: a read that nothing ever answers.
exec {never}<> <(:)
pause() { read -r -t "$1" -u "$never" || true; }

# The watch hears logind on a system bus of its own, where the stand-in owns logind's name.
mkdir -m 700 "$work/bus" "$work/bare"
system_bus="unix:path=$work/bus/system_bus_socket"
dbus-daemon --session --nofork --nopidfile --address="$system_bus" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [[ -S "$work/bus/system_bus_socket" ]] && break; pause 0.05; done
coproc LOGIND { exec "$standin" "$system_bus" 2>"$work/logind.err"; }
read -r -t 10 ready <&"${LOGIND[0]}" || true
[[ "${ready:-}" == ready ]] || { cp "$work/logind.err" "$work/last.out"; fail "the logind stand-in did not start"; }
resume() {
    echo wake >&"${LOGIND[1]}"
    local answer=""
    read -r -t 10 answer <&"${LOGIND[0]}" || true
    [[ "$answer" == "done" ]] || fail "the logind stand-in did not send the resume"
}

# Each line of the watch, with the time it arrived.
start_watch() {
    rm -f "$work/watch.fifo"
    mkfifo "$work/watch.fifo"
    : >"$work/watch.log"
    (while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done) \
        <"$work/watch.fifo" >>"$work/watch.log" &
    stamp_pid=$!
    DBUS_SYSTEM_BUS_ADDRESS="$system_bus" "$tarnctl" watch --json >"$work/watch.fifo" 2>"$work/watch.err" &
    watch_pid=$!
}
stop_watch() {
    kill -TERM "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    wait "$stamp_pid" 2>/dev/null || true
    watch_pid=""
    stamp_pid=""
}
# watch_line <after µs> <timeout s> <pattern...>: the arrival time of the first
# line after the given time that matches every pattern.
watch_line() {
    local after="$1" timeout="$2" stamp line pattern
    shift 2
    local deadline=$(($(now) + timeout * 1000000))
    while (($(now) < deadline)); do
        while IFS=' ' read -r stamp line; do
            ((stamp > after)) || continue
            for pattern in "$@"; do
                [[ "$line" == *"$pattern"* ]] || continue 2
            done
            echo "$stamp"
            return 0
        done <"$work/watch.log"
        pause 0.01
    done
    return 1
}
# Writes the time a peer other than the given ones shows on the server.
note_peer_back() { # <file> <peers left...>
    local file="$1" deadline=$(($(now) + 120 * 1000000)) peer
    shift
    while (($(now) < deadline)); do
        for peer in $(on_server wg show wgsrv peers); do
            if [[ " $* " != *" $peer "* ]]; then
                now >"$file"
                return 0
            fi
        done
        pause 0.01
    done
}

quiet "$tarnctl" create-account
quiet "$tarnctl" auto-reconnect on

heal_after_peer=()
heal_after_resume=()
resume_to_peer=()
resume_to_verdict=()
bare_traffic=()
for round in $(seq "$rounds"); do
    quiet "$tarnctl" connect sg
    start_watch
    watch_line 0 30 '"state":"connected"' >/dev/null || fail "round $round: the watch did not see the tunnel"
    "$echo_reply" "$server_address" 10 >/dev/null || fail "round $round: no traffic through the tunnel"
    key="$(wg show tarn0 public-key)"

    # The server forgets the device; traffic keeps going out and nothing comes back.
    quiet on_server wg set wgsrv peer "$key" remove
    read -r -a peers_left <<<"$(on_server wg show wgsrv peers | tr '\n' ' ')"
    "$echo_reply" "$server_address" 120 >"$work/reply" &
    helpers=($!)
    note_peer_back "$work/peer" "${peers_left[@]}" &
    helpers+=($!)
    # The watch reads the counters every 8 s; a probe that ends before a
    # reading has seen the last echo reply takes that reply for an answer.
    # So the resume comes once a reading has passed.
    pause "$poll_wait"
    resumed=$(now)
    resume

    wait "${helpers[0]}" || fail "round $round: no traffic through the healed tunnel within two minutes"
    wait "${helpers[1]}"
    helpers=()
    [[ -s "$work/peer" ]] || fail "round $round: no peer came back on the server"
    replied=$(<"$work/reply")
    peer_back=$(<"$work/peer")
    verdict="$(watch_line "$resumed" 10 '"reconnecting":true')" || fail "round $round: the watch never said reconnecting"
    verdict_no_reply="$(watch_line "$resumed" 1 '"noReply":"No' || true)"
    if [[ -n "$verdict_no_reply" && "$verdict_no_reply" -lt "$verdict" ]]; then verdict="$verdict_no_reply"; fi
    watch_line "$verdict" 30 '"reconnecting":false' '"state":"connected"' '"noReply":""' >/dev/null ||
        fail "round $round: the watch never said the tunnel was back"
    stop_watch

    heal_after_peer+=($((replied - peer_back)))
    heal_after_resume+=($((replied - resumed)))
    resume_to_peer+=($((peer_back - resumed)))
    resume_to_verdict+=($((verdict - resumed)))

    # The same moment by hand: the healed tunnel down and up again with bare wg-quick.
    install -m 600 /run/tarn/tarn0.conf "$work/bare/tarn0.conf"
    started=$(now)
    quiet bare_quick down "$work/bare/tarn0.conf"
    quiet bare_quick up "$work/bare/tarn0.conf"
    replied="$("$echo_reply" "$server_address" 30)" || fail "round $round: no traffic through the bare tunnel"
    bare_traffic+=($((replied - started)))
    quiet bare_quick down "$work/bare/tarn0.conf"
done

stats() { # microseconds... -> "median min max" in milliseconds
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.0f %.0f %.0f", m / 1000, v[1] / 1000, v[NR] / 1000 }'
}
summary() { # samples... -> "median N ms (min N, max N) over N rounds"
    local median min max
    read -r median min max <<<"$(stats "$@")"
    echo "median $median ms (min $min, max $max) over $# rounds"
}
echo "Healing, as root in the namespace world: tarnctl watch --json (auto-reconnect on) with echo requests"
echo "every 10 ms; the wireguard-go server forgets the device, then logind's stand-in sends a resume."
echo "  heal: peer back → traffic      $(summary "${heal_after_peer[@]}");"
echo "    bare wg-quick down/up → traffic $(summary "${bare_traffic[@]}")"
echo "  heal: resume → traffic         $(summary "${heal_after_resume[@]}");"
echo "    the probe alone waits 6000 ms for a reply (a coarse timer, within 5%)"
echo "  heal: resume → peer back       $(summary "${resume_to_peer[@]}")"
echo "  probe: resume → verdict        $(summary "${resume_to_verdict[@]}");"
echo "    the first watch line saying no reply or reconnecting; without the probe the reply watch waits 3 min"
# Other work on the machine skews all of these.
echo "  load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
