#!/usr/bin/env bash
# Times "up" through the root helper against bare wg-quick up of the same
# file, as root inside the end-to-end world (scripts/e2e-world.sh), 10 runs
# each, interleaved. Prints each side's mean and median and their ratio.
# Usage: tools/bench/helper-bench.sh [runs]   (default 10)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
runs="${1:-10}"

if [[ -z "${TARN_HELPER_BENCH_INSIDE:-}" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "helper benchmark skipped: it needs root (the helper refuses to run otherwise)"
        exit 0
    fi
    cmake --build "$build" --target tarn-helper tarn-sim >/dev/null
    export TARN_HELPER_BENCH_INSIDE=1
    exec "$root/scripts/e2e-world.sh" "$build" -- bash "$root/tools/bench/helper-bench.sh" "$runs"
fi

# Inside the world's client side: the helper sits at its installed path.
helper="$(sed -n 's/.*installedHelperPath = "\(.*\)";/\1/p' "$build/generated/BuildConfig.h")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
umask 077
key="$(wg genkey)"
peer="$(wg genkey | wg pubkey)"
cat >"$work/wg0.conf" <<CONF
# TARN WireGuard configuration
[Interface]
PrivateKey = $key
Address = 10.64.9.2/32, fd00:64::9:2/128
DNS = 10.64.0.1

[Peer]
PublicKey = $peer
Endpoint = 10.99.0.1:51820
AllowedIPs = 0.0.0.0/0, ::/0
PersistentKeepalive = 25
CONF

now() { date +%s%N; }
helper_times=()
bare_times=()
for _ in $(seq "$runs"); do
    start=$(now)
    "$helper" up <"$work/wg0.conf" 2>/dev/null
    helper_times+=($(( $(now) - start )))
    "$helper" down 2>/dev/null

    start=$(now)
    wg-quick up "$work/wg0.conf" 2>/dev/null
    bare_times+=($(( $(now) - start )))
    wg-quick down "$work/wg0.conf" 2>/dev/null
done

stats() { # nanoseconds... -> "mean median" in milliseconds
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1; s += $1 }
        END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
              printf "%.1f %.1f", s / NR / 1e6, m / 1e6 }'
}
read -r helper_mean helper_median <<<"$(stats "${helper_times[@]}")"
read -r bare_mean bare_median <<<"$(stats "${bare_times[@]}")"
echo "Tunnel up, $runs runs each, as root in the namespace world:"
echo "  through tarn-helper: mean ${helper_mean} ms, median ${helper_median} ms"
echo "  bare wg-quick up:    mean ${bare_mean} ms, median ${bare_median} ms"
awk -v h="$helper_mean" -v b="$bare_mean" -v hm="$helper_median" -v bm="$bare_median" \
    'BEGIN { printf "  ratio (helper / bare): %.3fx on means, %.3fx on medians (target at most 1.15x)\n", h / b, hm / bm }'
