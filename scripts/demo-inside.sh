#!/usr/bin/env bash
# Runs on the client side of the demo's world (scripts/e2e-world.sh), as root
# there, before the app:
#   demo-inside.sh <build-dir> <tarnctl wrapper path> -- <app command...>
# Gives the tunnel a DNS server that answers (on the server side, at the
# address the simulator hands out) and a resolvconf that really applies the
# tunnel's servers to this side's own /etc/resolv.conf, as on a connected
# user's machine; writes a one-line wrapper that runs tarnctl in here.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"
wrapper="$2"
shift 2
[[ "${1:-}" == "--" ]] && shift
dns_address=10.64.0.1
answer_address=10.99.0.1

private="$(mktemp -d "${TMPDIR:-/tmp}/tarn-demo-inside.XXXXXX")"
dns_pid=""
cleanup() {
    [[ -n "$dns_pid" ]] && kill "$dns_pid" 2>/dev/null || true
    rm -f "$wrapper"
    umount /usr/sbin/resolvconf /etc/resolv.conf 2>/dev/null || true
    rm -rf "$private"
}
trap cleanup EXIT

# This side's resolv.conf is its own: what wg-quick gives it never reaches the machine's.
cp /etc/resolv.conf "$private/resolv.conf.before"
cp /etc/resolv.conf "$private/resolv.conf"
mount --bind "$private/resolv.conf" /etc/resolv.conf
cat > "$private/resolvconf" <<STUB
#!/bin/sh
# wg-quick's resolvconf: -a takes the servers on standard input, -d restores.
case "\$1" in
-a) grep -E '^(nameserver|search|options) ' > /etc/resolv.conf ;;
-d) cat '$private/resolv.conf.before' > /etc/resolv.conf ;;
esac
exit 0
STUB
chmod 755 "$private/resolvconf"
mount --bind "$private/resolvconf" /usr/sbin/resolvconf

nsenter --target "$TARN_WORLD_SERVER_PID" --net python3 "$root/scripts/demo-dns.py" "$dns_address" "$answer_address" \
    >"$private/dns.log" 2>&1 &
dns_pid=$!

# tarnctl beside the app: this side's network, mounts, home, bus and keyring.
enter=(nsenter --target "$$" --net --mount)
[[ -n "${TARN_DEMO_USER_NAMESPACE:-}" ]] && enter=(nsenter --target "$$" --user --net --mount)
printf -v line '%q ' "${enter[@]}" env HOME="$HOME" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
    XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_DATA_HOME="$XDG_DATA_HOME" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" TARN_API_BASE="$TARN_API_BASE" \
    TARN_API_ALLOW_HTTP="$TARN_API_ALLOW_HTTP" TARN_WORLD=1 "$build/src/bin/tarnctl/tarnctl"
printf '#!/bin/sh\nexec %s"$@"\n' "$line" > "$wrapper"
chmod 755 "$wrapper"

status=0
"$@" || status=$?
exit "$status"
