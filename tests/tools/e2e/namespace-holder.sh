#!/usr/bin/env bash
# Holds one side of the end-to-end test's world open. Started by the test as
#   ip netns exec <namespace> unshare --mount --propagation private namespace-holder.sh <role> <scratch>
# so everything it mounts stays in its own mount namespace. The test enters
# it with `nsenter --target <pid> --net --mount`. It prints "KEY value" lines,
# then "READY", and tears down when its standard input closes.
#
#   server: a wireguard-go interface wgsrv (10.64.0.1/16, port 51820);
#           prints PUBLIC_KEY.
#   client: a recording resolvconf laid over /usr/sbin (the root helper runs
#           wg-quick with a fixed PATH), the root helper from the build tree
#           at its installed path, a private /run/tarn and /var/lib/tarn, a private D-Bus
#           session and an unlocked gnome-keyring; prints DBUS_ADDRESS.
#           Its extra arguments: <built helper> <installed helper path>.
set -euo pipefail
role="$1"
scratch="$2"
built_helper="${3:-}"
installed_helper="${4:-}"

# wireguard-go keeps its control sockets under /run/wireguard, the root
# helper its copy of the configuration under /run/tarn; each side has its own,
# in a /run of its own that shows the machine's through (as root or as root
# inside a user namespace alike), so no mount point is left on the machine.
"$(dirname "${BASH_SOURCE[0]}")/../../../scripts/private-run.sh" "$scratch" wireguard tarn
mount -t tmpfs -o mode=0700 tmpfs /run/wireguard
mount -t tmpfs -o mode=0700 tmpfs /run/tarn
# The lockdown marker the helper keeps across reboots: the world's own (the
# mount point is the machine's own, made as the package's helper makes it).
if [[ "$role" == client ]] && { [[ -d /var/lib/tarn ]] || mkdir -m 0700 /var/lib/tarn 2>/dev/null; }; then
    mount -t tmpfs -o mode=0700 tmpfs /var/lib/tarn
fi
# The side's own interfaces under /sys/class/net, as on a machine of its own.
# `ip netns exec` has mounted that already (a second mount is refused);
# `unshare --net` has not.
own_interfaces() { ip -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | sort; }
if ! mount -t sysfs -o ro,nosuid,nodev,noexec sysfs /sys 2>/dev/null \
    && [[ "$(ls /sys/class/net | sort)" != "$(own_interfaces)" ]]; then
    echo "namespace-holder: /sys shows another network namespace" >&2
    exit 1
fi
ip link set lo up

cleanup() {
    if [[ "$role" == server ]]; then
        ip link del wgsrv 2>/dev/null || true
    else
        ip link del tarn0 2>/dev/null || true
        [[ -n "${keyring_pid:-}" ]] && kill "$keyring_pid" 2>/dev/null || true
        [[ -n "${bus_pid:-}" ]] && kill "$bus_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

case "$role" in
server)
    umask 077
    wg genkey > "$scratch/server.key"
    wireguard-go wgsrv >"$scratch/wireguard-go.log" 2>&1
    wg set wgsrv private-key "$scratch/server.key" listen-port 51820
    ip address add 10.64.0.1/16 dev wgsrv
    ip link set wgsrv up
    echo "PUBLIC_KEY $(wg pubkey < "$scratch/server.key")"
    ;;
client)
    # wg-quick calls resolvconf for the DNS line; this one only records the
    # call. A layer over /usr/sbin, the first directory of the helper's PATH.
    mkdir -p "$scratch/sbin-layer"
    cat > "$scratch/sbin-layer/resolvconf" <<STUB
#!/bin/sh
{ echo "resolvconf \$*"; cat; } >> "$scratch/resolvconf.log"
STUB
    chmod 755 "$scratch/sbin-layer/resolvconf"
    mount -t overlay overlay -o "ro,lowerdir=$scratch/sbin-layer:/usr/sbin" /usr/sbin
    # The app looks for the helper where a package installs it: a layer over
    # the deepest directory on that path that exists.
    if [[ -n "$built_helper" && -n "$installed_helper" ]]; then
        base="$(dirname "$installed_helper")"
        while [[ ! -d "$base" ]]; do base="$(dirname "$base")"; done
        relative="${installed_helper#"$base"}"
        mkdir -p "$scratch/helper-layer$(dirname "$relative")"
        cp "$built_helper" "$scratch/helper-layer$relative"
        mount -t overlay overlay -o "ro,lowerdir=$scratch/helper-layer:$base" "$base"
    fi
    mkdir -p "$scratch/runtime" "$scratch/data"
    chmod 700 "$scratch/runtime"
    export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" HOME="$scratch/home"
    # A socket with a path: abstract sockets belong to one network namespace.
    address="unix:path=$scratch/runtime/bus"
    dbus-daemon --session --address="$address" --nofork --nopidfile >/dev/null 2>&1 &
    bus_pid=$!
    for _ in $(seq 100); do [[ -S "$scratch/runtime/bus" ]] && break; sleep 0.1; done
    export DBUS_SESSION_BUS_ADDRESS="$address"
    # A non-empty password: an empty one makes gnome-keyring ask through a prompt.
    keyring_env="$(echo -n "tarn-e2e-keyring" | gnome-keyring-daemon --unlock --replace --daemonize --components=secrets)"
    keyring_pid="$(sed -n 's/^GNOME_KEYRING_PID=//p' <<< "$keyring_env")"
    echo "DBUS_ADDRESS $address"
    ;;
*)
    echo "unknown role $role" >&2
    exit 2
    ;;
esac

echo READY
# Until the test closes our standard input.
cat > /dev/null
