#!/usr/bin/env bash
# Programs outside the tunnel, measured as root inside the end-to-end world
# (scripts/e2e-world.sh), with the unified cgroup hierarchy mounted in a
# mount namespace of the benchmark's own:
#   - the throughput of one TCP upload (256 MiB) to an outside host, from a
#     program run by `tarnctl exclude` while our tunnel is up, against the
#     same program with TARN disconnected (one run each, and their ratio);
#   - the time from starting `tarnctl exclude -- <program>` to the outside
#     host accepting the program's first connection, against the program
#     started on its own (median of 10 runs each).
# Usage: tools/bench/exclude-bench.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"

if [[ -z "${TARN_EXCLUDE_BENCH_INSIDE:-}" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "exclusion benchmark skipped: it needs root"
        exit 0
    fi
    cmake --build "$build" --target tarn-helper tarn-sim tarnctl >/dev/null
    export TARN_EXCLUDE_BENCH_INSIDE=1
    exec "$root/scripts/e2e-world.sh" "$build" -- \
        unshare --mount --propagation private bash "$root/tools/bench/exclude-bench.sh"
fi

umount -l /sys/fs/cgroup 2>/dev/null || true
mount -t cgroup2 none /sys/fs/cgroup
helper="$(sed -n 's/.*installedHelperPath = "\(.*\)";/\1/p' "$build/generated/BuildConfig.h")"
tarnctl="$build/src/bin/tarnctl/tarnctl"
server=(nsenter --target "$TARN_WORLD_SERVER_PID" --net --)
work="$(mktemp -d)"
sink_pid=""
cleanup() {
    [[ -n "$sink_pid" ]] && kill "$sink_pid" 2>/dev/null
    "$helper" down >/dev/null 2>&1 || true
    "$helper" exclude <<<"sweep" >/dev/null 2>&1 || true
    rmdir /sys/fs/cgroup/tarn-excluded/* /sys/fs/cgroup/tarn-excluded 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"${server[@]}" ip address add 198.51.100.7/32 dev lo
ip route add default via 10.99.0.1

# The outside host: port 5001 reads an upload to its end and answers "ok";
# port 5002 notes the moment each connection is accepted.
cat >"$work/sink.py" <<'PY'
import socket, sys, threading, time
def upload(listener):
    while True:
        conn, _ = listener.accept()
        while conn.recv(1 << 20):
            pass
        conn.sendall(b"ok")
        conn.close()
def first(listener, path):
    while True:
        conn, _ = listener.accept()
        with open(path, "a") as out:
            out.write("%d\n" % time.time_ns())
        conn.close()
listeners = []
for port in (5001, 5002):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("198.51.100.7", port))
    s.listen(16)
    listeners.append(s)
threading.Thread(target=upload, args=(listeners[0],), daemon=True).start()
print("ready", flush=True)
first(listeners[1], sys.argv[1])
PY
cat >"$work/upload.py" <<'PY'
import socket, time
block = b"\0" * (1 << 20)
start = time.monotonic()
s = socket.create_connection(("198.51.100.7", 5001))
for _ in range(256):
    s.sendall(block)
s.shutdown(socket.SHUT_WR)
assert s.recv(2) == b"ok"
print("%.1f" % (256 / (time.monotonic() - start)))
PY
"${server[@]}" python3 "$work/sink.py" "$work/accepted" >"$work/sink.out" 2>&1 &
sink_pid=$!
for _ in $(seq 100); do grep -q ready "$work/sink.out" 2>/dev/null && break; sleep 0.05; done

disconnected=$(python3 "$work/upload.py")

# Our tunnel up (to a peer that never answers: only what goes around it moves).
umask 077
cat >"$work/wg0.conf" <<CONF
# TARN WireGuard configuration
[Interface]
PrivateKey = $(wg genkey)
Address = 10.64.9.2/32, fd00:64::9:2/128
DNS = 10.64.0.1

[Peer]
PublicKey = $(wg genkey | wg pubkey)
Endpoint = 10.99.0.1:51820
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
CONF
"$helper" up <"$work/wg0.conf" >/dev/null
excluded=$("$tarnctl" exclude -- python3 "$work/upload.py")

now() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e6 }'; }
probe='exec 3<>/dev/tcp/198.51.100.7/5002'
first_packet() { # command... -> nanoseconds from start to the outside host's accept
    : >"$work/accepted"
    local start
    start=$(now)
    "$@" bash -c "$probe"
    for _ in $(seq 100); do [[ -s "$work/accepted" ]] && break; sleep 0.01; done
    echo $(( $(head -n 1 "$work/accepted") - start ))
}
excluded_times=()
alone_times=()
for _ in $(seq 10); do
    excluded_times+=("$(first_packet "$tarnctl" exclude --)")
    "$helper" down >/dev/null
    alone_times+=("$(first_packet env)")
    "$helper" up <"$work/wg0.conf" >/dev/null
done

echo "upload of 256 MiB: disconnected $disconnected MiB/s, excluded with the tunnel up $excluded MiB/s," \
    "ratio $(awk -v a="$excluded" -v b="$disconnected" 'BEGIN { printf "%.2f", a / b }')"
echo "start to first connection accepted (median of 10): tarnctl exclude" \
    "$(printf '%s\n' "${excluded_times[@]}" | median) ms, the program alone" \
    "$(printf '%s\n' "${alone_times[@]}" | median) ms"
