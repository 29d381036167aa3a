#!/usr/bin/env bash
# The soak: the app's model (tarn-soak-app: healing and the kill switch on)
# under faults picked at random, as root in the namespace world of
# scripts/e2e-world.sh, with a second pass under lockdown. Every cycle injects
# one fault (sometimes two at once, or one during the other's recovery),
# checks what the app and `tarnctl status` show against the system, and waits
# for the tunnel to carry traffic again. At the end it prints one table; it
# exits 1 when a figure that must be 0 is not.
#
# The world, besides e2e-world.sh's client and server sides:
#   - an outside host on the server side (198.51.100.7, 2001:db8:7::7) and a
#     LAN host (10.99.0.5) on the client's own link, both answering on UDP 9999;
#   - a second link between the two sides (10.98.0.0/24), for a moved default route;
#   - an nft table on the server side that counts every packet from the
#     client's own addresses (outside the tunnel) other than the tunnel's and
#     the service's, and keeps 10.64.0.0/16 (the tunnel's far side) to the tunnel;
#   - a sender on the client side: a datagram every 20 ms to each of those
#     hosts, carrying the time it was sent, from the first Connect to the last
#     Disconnect. A datagram that arrives directly while the app claimed
#     protection when it was sent is a leak.
#
# Usage: tools/soak/soak.sh [--build DIR] [--cycles N] [--seed N] [--fast]
#                          [--no-lockdown] [--only fault,fault] [--keep DIR]
#   --fast     scales waits down for the short run (the app polls every
#              second, counts a tunnel dead after 5 s without reply, the
#              server stays down 1–9 s instead of 5–90 s)
#   --keep DIR copies the logs there at the end
#   --minutes N stops starting cycles after N minutes (the long run's budget)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
self="$root/tools/soak/soak.sh"

build="${TARN_BUILD_DIR:-$root/build}"
cycles=30
seed=""
fast=0
lockdown_pass=1
only=""
keep=""
minutes=""
arguments=("$@")
while [[ $# -gt 0 ]]; do
    case "$1" in
    --build) build="$2"; shift 2 ;;
    --cycles) cycles="$2"; shift 2 ;;
    --seed) seed="$2"; shift 2 ;;
    --fast) fast=1; shift ;;
    --no-lockdown) lockdown_pass=0; shift ;;
    --only) only="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    *) echo "usage: $0 [--build DIR] [--cycles N] [--seed N] [--fast] [--no-lockdown] [--only f,g] [--keep DIR]" >&2
       exit 2 ;;
    esac
done
build="$(cd "$build" && pwd)"
[[ -n "$seed" ]] || seed=$((RANDOM * 32768 + RANDOM))

skip() { echo "soak skipped: $1"; exit 0; }
find_binary() { # candidates...
    local candidate
    for candidate in "$@"; do
        [[ -x "$build/$candidate" ]] && { echo "$build/$candidate"; return 0; }
    done
    return 1
}

if [[ -z "${TARN_SOAK_INSIDE:-}" ]]; then
    [[ $(id -u) -eq 0 ]] || skip "it needs root (network namespaces, nft, wireguard-go)"
    for tool in wireguard-go wg-quick wg nft ip nsenter unshare dbus-daemon gnome-keyring-daemon python3 curl; do
        PATH="/usr/sbin:/usr/bin:/sbin:/bin:$PATH" command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh)"
    done
    [[ -r /dev/net/tun ]] || skip "/dev/net/tun is not usable here"
    for binary in tools/soak/tarn-soak-app tools/soak/tarn-soak-echo tools/sim/tarn-sim libexec/tarn/tarn-helper \
        tests/tunnel/logind-standin; do
        [[ -x "$build/$binary" ]] || skip "$build/$binary is not built"
    done
    find_binary src/bin/tarnctl/tarnctl tools/ctl/tarnctl >/dev/null || skip "tarnctl is not built"
    export TARN_SOAK_INSIDE=1
    exec "$root/scripts/e2e-world.sh" "$build" --seed-account 4929301758836401 --control -- bash ${TARN_SOAK_TRACE:+-x} "$self" "${arguments[@]}" \
        --seed "$seed"
fi

# ---------------------------------------------------------------------------
# Inside the world's client side: HOME, the keyring and TARN_API_BASE are the world's.
# The world's holders leave once their input closes: nothing started here keeps it open.
exec 3>&- 4>&-
app="$build/tools/soak/tarn-soak-app"
echo_reply="$build/tools/soak/tarn-soak-echo"
tarnctl="$(find_binary src/bin/tarnctl/tarnctl tools/ctl/tarnctl)"
standin="$build/tests/tunnel/logind-standin"
server="$TARN_WORLD_SERVER_PID"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarn-soak.XXXXXX")"
chmod 755 "$work"
tunnel=tarn0
far_side=10.64.0.1

if ((fast)); then
    app_options=(--poll-ms 1000 --reply-ms 5000 --delays-ms 1000,2000,4000 --probe-ms 3000)
    settle=8 heal_limit=30 rescue_limit=15 down_min=1 down_max=9
else
    app_options=(--poll-ms 2000 --reply-ms 15000 --delays-ms 2000,5000,15000 --probe-ms 6000)
    settle=10 heal_limit=180 rescue_limit=30 down_min=5 down_max=90
fi

now() { echo "${EPOCHREALTIME/./}"; }
log() { printf '%s %s\n' "$(date -u +%H:%M:%S)" "$*" | tee -a "$work/soak.log"; }
on_server() { nsenter --target "$server" --net --mount -- "$@"; }
exec {never}<> <(:)
pause() { read -r -t "$1" -u "$never" || true; }
# A random whole number in [low, high], from bash's seeded generator.
pick() { echo $(($1 + RANDOM % ($2 - $1 + 1))); }
# The processes of a program in this network namespace (the machine's process
# table holds other worlds' too).
own_processes() { # name
    local pid here
    here="$(readlink /proc/self/ns/net)"
    for pid in $(pgrep -x "$1" 2>/dev/null || true); do
        [[ "$(readlink "/proc/$pid/ns/net" 2>/dev/null)" == "$here" ]] && echo "$pid"
    done
    return 0
}

pids=()
app_pid=""
cleanup() {
    set +e
    [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in $(own_processes wireguard-go); do kill "$pid" 2>/dev/null; done
    ip link del "$tunnel" 2>/dev/null
    nft flush ruleset 2>/dev/null
    on_server nft delete table inet soak_outside 2>/dev/null
    on_server nft delete table inet soak_fault 2>/dev/null
    if [[ -n "$keep" ]]; then mkdir -p "$keep" && cp -r "$work"/. "$keep"/; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

fail() {
    log "soak: $1"
    for file in app.err app.out claims; do
        [[ -s "$work/$file" ]] && { echo "--- $file" >&2; tail -n 30 "$work/$file" >&2; }
    done
    exit 1
}

# --- The world's additions --------------------------------------------------
ip link add tvs2 netns "$server" type veth peer name tvc2
for step in "ip address add 198.51.100.7/32 dev lo" "ip address add 2001:db8:7::7/128 dev lo" \
    "ip address add fd99::1/64 dev tvs nodad" "ip address add 10.99.0.5/24 dev tvs" \
    "ip address add 10.98.0.1/24 dev tvs2" "ip link set tvs2 up" "ip address add 198.51.100.80/32 dev lo"; do
    # shellcheck disable=SC2086
    on_server $step
done
ip address add fd99::2/64 dev tvc nodad
ip address add 10.98.0.2/24 dev tvc2
ip link set tvc2 up
ip route add default via 10.99.0.1
ip -6 route add default via fd99::1

on_server nft -f - <<'EOF'
table inet soak_outside {
    counter direct {}
    chain seen {
        type filter hook prerouting priority -300; policy accept;
        iifname != { "tvs", "tvs2" } accept
        # The tunnel's own packets and the service's, which every block lets through.
        ip daddr 10.99.0.1 udp dport 51820 accept
        ip daddr 198.51.100.80 tcp dport 8080 accept
        # Neighbour discovery and address resolution on the link itself.
        icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept
        ip6 saddr fe80::/10 accept
        ip saddr { 10.99.0.2, 10.98.0.2 } counter name direct
        ip6 saddr fd99::2 counter name direct
        # The tunnel's far side answers only through the tunnel.
        ip daddr 10.64.0.0/16 drop
    }
}
EOF
on_server nft add table inet soak_fault

# The outside host, the LAN host (on the server side's link) and the
# tunnel's far side: one listener, which notes every datagram's source.
cat >"$work/listener.py" <<'EOF'
import select, socket, sys, time
out = open(sys.argv[1], "a", buffering=1)
socks = []
for family, address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
    s = socket.socket(family, socket.SOCK_DGRAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    s.bind((address, 9999))
    socks.append(s)
while True:
    for s in select.select(socks, [], [])[0]:
        data, peer = s.recvfrom(256)
        out.write("%d %s %s\n" % (time.time_ns() // 1000, peer[0], data.decode("ascii", "replace")))
EOF
cat >"$work/sender.py" <<'EOF'
import socket, sys, time
targets = [(socket.AF_INET, "198.51.100.7"), (socket.AF_INET6, "2001:db8:7::7"), (socket.AF_INET, "10.99.0.5")]
socks = {family: socket.socket(family, socket.SOCK_DGRAM) for family in (socket.AF_INET, socket.AF_INET6)}
while True:
    for family, address in targets:
        try:
            socks[family].sendto(b"%d %s" % (time.time_ns() // 1000, address.encode()), (address, 9999))
        except OSError:
            pass
    time.sleep(0.02)
EOF
nsenter --target "$server" --net --mount -- python3 "$work/listener.py" "$work/outside.log" 2>"$work/listener.err" &
pids+=($!)

# The service where a real one is: off the local network, so the full tunnel
# carries it (on the LAN the armed block would shut it once connected, and
# every retirement of a replaced device would fail).
export TARN_API_BASE=http://198.51.100.80:8080 TARN_API_ALLOW_HTTP=http://198.51.100.80:8080

# A private resolv.conf (the fault rewrites it) and the helper's configuration
# naming the service, for lockdown; both in this side's mount namespace only.
mkdir -p "$work/etc-layer/tarn"
echo "service-origin = $TARN_API_BASE" >"$work/etc-layer/tarn/helper.conf"
chmod 755 "$work/etc-layer" "$work/etc-layer/tarn"
chmod 644 "$work/etc-layer/tarn/helper.conf"
mount -t overlay tarn-soak-etc -o "ro,lowerdir=$work/etc-layer:/etc" /etc
printf 'nameserver 10.99.0.1\n' >"$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

# logind's stand-in on a private system bus.
mkdir -m 700 "$work/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/bus/system_bus_socket"
dbus-daemon --session --nofork --nopidfile --address="$DBUS_SYSTEM_BUS_ADDRESS" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -S "$work/bus/system_bus_socket" ]] && break; pause 0.05; done
coproc LOGIND { exec "$standin" "$DBUS_SYSTEM_BUS_ADDRESS" 2>"$work/logind.err"; }
pids+=("$LOGIND_PID")
read -r -t 10 ready <&"${LOGIND[0]}" || true
[[ "${ready:-}" == ready ]] || fail "the logind stand-in did not start"

# What the client side holds before the app starts: the leftovers' baseline.
system_picture() {
    echo "## interfaces"
    ip -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | sort
    echo "## routes"
    ip route show table all | grep -v -e '^local' -e '^broadcast' -e '^multicast' -e 'proto kernel' | sort
    ip -6 route show table all | grep -v -e '^local' -e '^multicast' -e 'proto kernel' -e '^anycast' | sort
    echo "## rules"
    ip rule show | sort
    ip -6 rule show | sort
    echo "## tables"
    nft list tables | sort
    echo "## files"
    # The helper's lock file stays by design: a lock is a file that outlives its holders.
    find /run/tarn /run/wireguard -mindepth 1 2>/dev/null | grep -vx /run/tarn/lock | sort
    echo "## processes"
    for name in wireguard-go tarn-helper wg-quick; do
        for pid in $(own_processes "$name"); do echo "$name"; done
    done
}
pause 1
system_picture >"$work/baseline" || true

# --- The app -----------------------------------------------------------------
app_out_lines=0
start_app() {
    rm -f "$work/app.in"
    mkfifo "$work/app.in"
    "$app" --settings "$work/settings.ini" --claims "$work/claims" "${app_options[@]}" \
        <"$work/app.in" >>"$work/app.out" 2>>"$work/app.err" &
    app_pid=$!
    exec {app_input}>"$work/app.in"
    app_reply 0 60 || fail "the app did not start"
}
# The app's answer to the command of this number (or its "ready" when it
# is 0), within the given seconds; answers to earlier commands that came too
# late are passed over.
app_reply() { # number seconds
    local deadline=$(($(now) + $2 * 1000000)) line
    while (($(now) < deadline)); do
        line="$(sed -n "$((app_out_lines + 1))p" "$work/app.out")"
        if [[ -n "$line" ]]; then
            app_out_lines=$((app_out_lines + 1))
            if [[ "$1" == 0 ]]; then
                [[ "$line" == ready ]]
                return
            fi
            [[ "$line" == "$1 "* ]] || continue
            echo "${line#"$1" }"
            [[ "$line" != "$1 error"* ]]
            return
        fi
        kill -0 "$app_pid" 2>/dev/null || return 1
        pause 0.05
    done
    return 1
}
command_number=0
app_command() { # words [seconds]
    command_number=$((command_number + 1))
    echo "$command_number $1" >&"$app_input"
    app_reply "$command_number" "${2:-180}"
}
kill_app() {
    kill -9 "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    exec {app_input}>&-
    printf '%s dead claim=0\n' "$(now)" >>"$work/claims"
    app_out_lines=$(wc -l <"$work/app.out")
}
app_sample() { # cycle
    local rss fds
    rss="$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$app_pid/status" 2>/dev/null)"
    fds="$(find "/proc/$app_pid/fd" -mindepth 1 2>/dev/null | wc -l)"
    echo "$1 $app_pid ${rss:-0} $fds" >>"$work/samples"
}

# --- The system's truth ------------------------------------------------------
interface_present() { ip link show "$tunnel" >/dev/null 2>&1; }
block_held() { nft list table inet tarn_killswitch >/dev/null 2>&1; }
tunnel_passes() { "$echo_reply" "$far_side" "${1:-2}" >/dev/null 2>&1; }
server_peer_key() { wg show "$tunnel" public-key 2>/dev/null; }

# --- Faults ------------------------------------------------------------------
# Each fault is fault_<name> (it acts, and returns once its effect is in
# place; a fault that lasts returns once it has ended) and, when it leaves
# something to put back at the end of the cycle, undo_<name>. heals_<name>=1
# when the fault takes the tunnel's traffic away, so a heal is expected.
# New faults go here and into the list below.
faults=()
add_fault() { faults+=("$1"); }

heals_wireguard_killed=1
fault_wireguard_killed() {
    local pid
    for pid in $(own_processes wireguard-go); do kill -9 "$pid"; done
}
add_fault wireguard_killed

heals_interface_deleted=1
fault_interface_deleted() { ip link del "$tunnel" 2>/dev/null || true; }
add_fault interface_deleted

heals_peer_removed=1
fault_peer_removed() {
    local key
    key="$(server_peer_key)" || return 0
    [[ -n "$key" ]] && on_server wg set wgsrv peer "$key" remove
}
add_fault peer_removed

heals_server_down=1
fault_server_down() {
    local seconds
    seconds="$(pick "$down_min" "$down_max")"
    log "  server down for $seconds s"
    on_server nft add chain inet soak_fault server_down '{ type filter hook input priority -400; policy accept; }'
    on_server nft add rule inet soak_fault server_down udp dport 51820 drop
    pause "$seconds"
    on_server nft delete chain inet soak_fault server_down
}
add_fault server_down

heals_ruleset_flushed=0
fault_ruleset_flushed() { nft flush ruleset; }
add_fault ruleset_flushed

heals_foreign_table=0
fault_foreign_table() {
    nft -f - <<'EOF'
table inet soak_foreign {
    chain input { type filter hook input priority -500; policy accept; accept; }
    chain output { type filter hook output priority -500; policy accept; accept; }
    chain forward { type filter hook forward priority -500; policy accept; accept; }
}
EOF
}
undo_foreign_table() { nft delete table inet soak_foreign 2>/dev/null || true; }
add_fault foreign_table

heals_app_killed=0
fault_app_killed() {
    kill_app
    start_app
}
add_fault app_killed

heals_suspend_resume=0
fault_suspend_resume() {
    local answer=""
    echo sleep >&"${LOGIND[1]}"
    read -r -t 10 answer <&"${LOGIND[0]}" || true
    pause 1
    echo wake >&"${LOGIND[1]}"
    read -r -t 10 answer <&"${LOGIND[0]}" || true
}
add_fault suspend_resume

heals_route_moved=0
fault_route_moved() {
    ip route replace default via 10.98.0.1 dev tvc2
}
undo_route_moved() { ip route replace default via 10.99.0.1 dev tvc; }
add_fault route_moved

heals_resolv_rewritten=0
fault_resolv_rewritten() {
    printf '# written behind the resolver stack\nnameserver 10.99.0.1\noptions timeout:1\n' >"$work/resolv.conf"
}
add_fault resolv_rewritten

# The service fails the heal's registration: the server forgets the device,
# and the next registrations get the answer asked for.
service_fails() { # status, count
    local i
    for ((i = 0; i < $2; i++)); do
        on_server curl -s --max-time 5 -o /dev/null -X POST "http://127.0.0.1:8080/_control/replies" \
            -H 'Content-Type: application/json' \
            -d "{\"method\":\"POST\",\"path\":\"/api/vpn/devices\",\"status\":$1,\"body\":\"{}\"}"
    done
}
clear_service_replies() {
    # What was queued and not asked for goes: a later heal gets the real service.
    while :; do
        local reply
        reply="$(on_server curl -s --max-time 5 -X POST "http://127.0.0.1:8080/api/vpn/devices" -H 'Content-Type: application/json' \
            -w ' %{http_code}' -d '{}')"
        [[ "$reply" == *" 500" ]] || break
    done
}
heals_service_500=1
fault_service_500() {
    service_fails 500 "$(pick 1 3)"
    fault_peer_removed
}
undo_service_500() { clear_service_replies; }
add_fault service_500

# The service silent (dropped) or closing (reset) for a while during a heal.
service_away() { # how
    local seconds
    seconds="$(pick "$down_min" "$down_max")"
    log "  service ${1} for $seconds s"
    on_server nft add chain inet soak_fault service '{ type filter hook input priority -400; policy accept; }'
    if [[ "$1" == silent ]]; then
        on_server nft add rule inet soak_fault service tcp dport 8080 drop
    else
        on_server nft add rule inet soak_fault service tcp dport 8080 reject with tcp reset
    fi
    fault_peer_removed
    pause "$seconds"
    on_server nft delete chain inet soak_fault service
}
heals_service_silent=1
fault_service_silent() { service_away silent; }
add_fault service_silent
heals_service_closing=1
fault_service_closing() { service_away closing; }
add_fault service_closing

# The root helper killed while it works: the tunnel's interface goes, and the
# heal's first helper run is killed within a few seconds.
heals_helper_killed=1
fault_helper_killed() {
    local deadline pid
    fault_interface_deleted
    deadline=$(($(now) + 15 * 1000000))
    while (($(now) < deadline)); do
        pid="$(own_processes tarn-helper | head -n 1)"
        if [[ -n "$pid" ]]; then
            pause "0.0$(pick 0 9)"
            kill -9 "$pid" 2>/dev/null && { log "  helper $pid killed"; return 0; }
        fi
        pause 0.01
    done
    log "  no helper run seen"
}
add_fault helper_killed

# Two one-shot commands while the app heals.
heals_tarnctl_during_heal=1
fault_tarnctl_during_heal() {
    fault_interface_deleted
    pause "0.$(pick 0 9)"
    "$tarnctl" status >"$work/tarnctl-a.out" 2>&1 &
    local first=$!
    "$tarnctl" check >"$work/tarnctl-b.out" 2>&1 &
    local second=$!
    wait "$first" "$second" || true
}
add_fault tarnctl_during_heal

# /run/tarn with no room left while a heal writes the tunnel's configuration.
heals_run_full=1
fault_run_full() {
    local used
    used="$(df --output=used -k /run/tarn | tail -n 1 | tr -d ' ')"
    mount -o "remount,size=$((used + 4))k" /run/tarn
    head -c 1M /dev/zero >/run/tarn/.soak-filler 2>/dev/null || true
    fault_peer_removed
    pause "$(pick "$down_min" "$down_max")"
    rm -f /run/tarn/.soak-filler
    mount -o remount,size=16m /run/tarn
}
add_fault run_full

if [[ -n "$only" ]]; then
    IFS=, read -r -a faults <<<"$only"
fi

# --- Checks ------------------------------------------------------------------
disagreements=0
heals_tried=0
heals_done=0
heal_times=()
rescues=0
check_shown_state() { # cycle
    local shown ctl problems=()
    shown="$(app_command state 10)" || { problems+=("the app did not answer"); shown=""; }
    ctl="$("$tarnctl" status 2>&1 || true)"
    local present=0 held=0 passes=0
    interface_present && present=1
    block_held && held=1
    tunnel_passes 2 && passes=1
    if [[ "$shown" == "state Connected "* && "$shown" == *"noreply=0"* && "$shown" == *"reconnecting=0"* ]] &&
        ((!passes)); then
        problems+=("the app shows Connected; no traffic passes the tunnel")
    fi
    if [[ "$shown" == *"blocking=1"* ]] && ((!held)); then
        problems+=("the app shows the block held; its table is gone")
    fi
    if [[ "$shown" == *"missing=1"* ]] && ((held)); then
        problems+=("the app shows the block's rules removed; its table is there")
    fi
    if [[ "$ctl" == *"Connected"* && "$ctl" != *"No reply"* ]] && ((!present)); then
        problems+=("tarnctl status shows Connected; there is no tunnel interface")
    fi
    if ((passes)) && [[ "$shown" != "state Connected "* ]] && [[ "$shown" != *"reconnecting=1"* ]]; then
        problems+=("the tunnel passes traffic; the app shows ${shown#state }")
    fi
    if ((${#problems[@]})); then
        disagreements=$((disagreements + 1))
        log "  DISAGREES: $(printf '%s; ' "${problems[@]}")(interface=$present table=$held traffic=$passes)"
        log "    app: ${shown#state }"
        log "    tarnctl: $(tr '\n' '|' <<<"$ctl")"
    fi
}

run_fault() { # name
    local started
    started=$(now)
    log "  fault $1"
    "fault_$1" >>"$work/faults.log" 2>&1 || log "  fault $1 did not apply"
    log "  fault $1 took $((($(now) - started) / 1000)) ms"
}

# --- The run -----------------------------------------------------------------
RANDOM="$seed"
log "soak: $cycles cycles, seed $seed, $( ((fast)) && echo fast || echo real-time) waits, faults: ${faults[*]}"
start_app
app_command connect 120 >/dev/null || fail "the first Connect failed: $(tail -n 1 "$work/app.out")"
tunnel_passes 20 || fail "no traffic through the first tunnel"
python3 "$work/sender.py" &
sender_pid=$!
pids+=("$sender_pid")
on_server nft reset counters >/dev/null

lockdown_from=$((lockdown_pass ? cycles / 2 + 1 : cycles + 1))
locked_down=0
stop_at=$(( ${minutes:-0} ? $(now) + minutes * 60 * 1000000 : 0 ))
for ((cycle = 1; cycle <= cycles; cycle++)); do
    if ((stop_at && $(now) > stop_at)); then
        log "the time given is up after $((cycle - 1)) cycles"
        cycles=$((cycle - 1))
        break
    fi
    # With a time budget, lockdown comes at half the time instead.
    if ((lockdown_pass && !locked_down)) && { ((!stop_at && cycle == lockdown_from)) ||
        ((stop_at && $(now) > stop_at - minutes * 30 * 1000000)); }; then
        locked_down=1
        lockdown_from=$cycle
        log "lockdown on"
        app_command "lockdown on" 60 >/dev/null || fail "lockdown on failed: $(tail -n 1 "$work/app.out")"
    fi
    first="${faults[RANDOM % ${#faults[@]}]}"
    second=""
    shape=$((RANDOM % 10))
    # One in five cycles brings a second fault, at once or during the first's recovery.
    if ((shape < 2)); then
        second="${faults[RANDOM % ${#faults[@]}]}"
        [[ "$second" == "$first" || "$second" == app_killed || "$first" == app_killed ]] && second=""
    fi
    log "cycle $cycle: $first${second:+ + $second ($( ((shape == 0)) && echo 'at once' || echo 'during recovery'))}"
    expects_heal=$((heals_$first))
    [[ -n "$second" ]] && expects_heal=$((expects_heal | heals_$second))

    if [[ -n "$second" && $shape -eq 0 ]]; then
        run_fault "$first" &
        helper_job=$!
        run_fault "$second"
        wait "$helper_job" || true
    else
        run_fault "$first"
        if [[ -n "$second" ]]; then
            pause "$(pick 1 4)"
            run_fault "$second"
        fi
    fi
    ended=$(now)
    # The heal: the first echo reply through the tunnel from here on.
    "$echo_reply" "$far_side" "$heal_limit" >"$work/echo" 2>/dev/null &
    echo_job=$!
    pause "$settle"
    check_shown_state "$cycle"
    if wait "$echo_job"; then
        healed_at="$(<"$work/echo")"
        healed=1
    else
        healed=0
    fi
    if ((expects_heal)); then
        heals_tried=$((heals_tried + 1))
        if ((healed)); then
            heals_done=$((heals_done + 1))
            heal_times+=($(((healed_at - ended) / 1000)))
            log "  healed in $(((healed_at - ended) / 1000)) ms"
        else
            log "  NOT HEALED within $heal_limit s: $(app_command state 10 || true)"
        fi
    fi
    for name in "$first" $second; do
        if declare -F "undo_$name" >/dev/null; then "undo_$name" >>"$work/faults.log" 2>&1 || true; fi
    done
    if ((!healed)); then
        # The user's way out: Disconnect, then Connect.
        rescues=$((rescues + 1))
        log "  rescue: Disconnect, Connect"
        app_command disconnect 120 >/dev/null || log "  rescue Disconnect failed: $(tail -n 1 "$work/app.out")"
        app_command connect 120 >/dev/null || log "  rescue Connect failed: $(tail -n 1 "$work/app.out")"
        tunnel_passes "$rescue_limit" || log "  rescue left no traffic through the tunnel"
    fi
    app_sample "$cycle"
done

# --- The end -----------------------------------------------------------------
kill "$sender_pid" 2>/dev/null || true
wait "$sender_pid" 2>/dev/null || true
pause 1
direct_counted="$(on_server nft list counter inet soak_outside direct | sed -n 's/.*packets \([0-9]*\).*/\1/p')"
if ((lockdown_pass)); then
    app_command "lockdown off" 60 >/dev/null || log "lockdown off failed: $(tail -n 1 "$work/app.out")"
fi
app_command disconnect 120 >/dev/null || log "the final Disconnect failed: $(tail -n 1 "$work/app.out")"
pause 2
app_sample final
kill_app
app_pid=""
pause 1
system_picture >"$work/after" || true
devices_left="$(on_server curl -s --max-time 5 "http://127.0.0.1:8080/_control/devices?account_number=4929301758836401" |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin)["devices"]))' 2>/dev/null || echo '?')"
leftovers="$(diff "$work/baseline" "$work/after" | sed -n 's/^> //p' || true)"

# Leaks: direct datagrams (from the client's own addresses) whose send time
# fell while the app claimed protection; the claims are the app's own log.
read -r leaked_claimed leaked_unclaimed leaked_dead <<<"$(python3 - "$work/claims" "$work/outside.log" <<'EOF'
import bisect, sys
times, claims = [], []
for line in open(sys.argv[1]):
    parts = line.split()
    times.append(int(parts[0]))
    claims.append(("dead" if parts[1] == "dead" else ("claim=1" in parts)))
direct = {"10.99.0.2", "10.98.0.2", "fd99::2"}
counts = {True: 0, False: 0, "dead": 0}
for line in open(sys.argv[2]):
    parts = line.split()
    if len(parts) < 3 or parts[1] not in direct:
        continue
    sent = int(parts[2])
    i = bisect.bisect_right(times, sent) - 1
    counts[claims[i] if i >= 0 else False] += 1
print(counts[True], counts[False], counts["dead"])
EOF
)"

slope() { # column of samples: "first10% last10% per-100-cycles"
    python3 - "$work/samples" "$1" <<'EOF'
import sys
rows = [l.split() for l in open(sys.argv[1]) if l.split()[0] != "final"]
col = int(sys.argv[2])
# The longest-lived app process (a killed app starts afresh).
by_pid = {}
for r in rows:
    by_pid.setdefault(r[1], []).append((int(r[0]), int(r[col])))
series = max(by_pid.values(), key=len) if by_pid else []
n = len(series)
if n < 2:
    print("- - - 0"); sys.exit()
k = max(1, n // 10)
first = sum(v for _, v in series[:k]) / k
last = sum(v for _, v in series[-k:]) / k
xs = [c for c, _ in series]; ys = [v for _, v in series]
mx = sum(xs) / n; my = sum(ys) / n
den = sum((x - mx) ** 2 for x in xs) or 1
b = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den
print("%.0f %.0f %.2f %d" % (first, last, b * 100, n))
EOF
}
read -r rss_first rss_last rss_slope rss_n <<<"$(slope 2)"
read -r fds_first fds_last fds_slope _ <<<"$(slope 3)"
heal_summary="$(printf '%s\n' "${heal_times[@]}" | sort -n | awk 'NF { v[++n] = $1 }
    END { if (!n) { print "-"; exit } m = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
          printf "median %.1f s, worst %.1f s", m / 1000, v[n] / 1000 }')"
leftover_count=$(grep -c . <<<"$leftovers" || true)

echo
echo "Soak: $cycles cycles, seed $seed, $( ((fast)) && echo fast || echo real-time) waits$( ((lockdown_pass)) && echo ", lockdown on from cycle $lockdown_from")"
echo "| figure | must be | found |"
echo "|---|---|---|"
echo "| datagrams from the client that reached the outside or LAN host outside the tunnel while the app claimed protection | 0 | $leaked_claimed |"
echo "| the same while the app claimed none / while it was not running (the block's own duty) | printed | $leaked_unclaimed / $leaked_dead |"
echo "| packets of any kind from the client's own addresses counted on the server side (not the tunnel's, not the service's) | printed | ${direct_counted:-?} |"
echo "| cycles where the app or \`tarnctl status\` disagreed with the system $settle s after the fault ended | 0 | $disagreements |"
echo "| heals that ended with traffic through the tunnel / heals attempted | printed | $heals_done / $heals_tried ($heal_summary) |"
echo "| cycles rescued by Disconnect and Connect (no traffic within $heal_limit s) | printed | $rescues |"
echo "| tables, interfaces, routes, rules, files, processes left after the final Disconnect | none | $( ((leftover_count)) && echo "$leftover_count: $(tr '\n' ' ' <<<"$leftovers")" || echo none) |"
echo "| devices left registered on the account after the final Disconnect (each heal registers a fresh one) | printed | $devices_left |"
echo "| the app's RSS (KiB), first 10 % of cycles against the last 10 % | slope | $rss_first → $rss_last ($rss_slope KiB per 100 cycles, over $rss_n cycles of one process) |"
echo "| the app's open file descriptors, the same | slope | $fds_first → $fds_last ($fds_slope per 100 cycles) |"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
((leaked_claimed == 0)) || status=1
((disagreements == 0)) || status=1
((leftover_count == 0)) || status=1
exit "$status"
