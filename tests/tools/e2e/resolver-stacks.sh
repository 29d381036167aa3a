#!/usr/bin/env bash
# Fetches the three resolvconf providers a machine can have (openresolv,
# Debian's resolvconf, systemd-resolved) with apt-get download, which checks
# each package against the archive's signed index, and unpacks each into
#   <cache>/<stack>/{etc,usr/sbin,usr/bin,usr/lib}
# without installing anything: installing one rewrites /etc/resolv.conf. The
# leak tests lay these folders over the system's inside a private mount
# namespace. systemd-resolved comes with the libsystemd-shared of its own
# version (scripts/install-deps.sh installs that library's own dependencies).
#   resolver-stacks.sh <cache>
set -euo pipefail
cache="$1"
[[ -f "$cache/ready" ]] && exit 0

work="$(mktemp -d "${TMPDIR:-/tmp}/tarn-resolvers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
packages=(openresolv resolvconf systemd-resolved libsystemd-shared)
if ! (cd "$work" && apt-get download -q "${packages[@]}" >/dev/null 2>&1); then
    if [[ $(id -u) -ne 0 ]]; then
        # The leak tests need root anyway, and say so when they find nothing here.
        echo "resolver-stacks: apt-get download failed; the leak tests will be skipped" >&2
        exit 0
    fi
    # A machine whose package lists were never fetched (or were cleaned away).
    apt-get update -qq
    (cd "$work" && apt-get download -q "${packages[@]}" >/dev/null)
fi

# Debian 12's packages still ship /sbin and /lib: folded into /usr, as the
# machine's merged /usr has them.
unpack() { # stack package...
    local root="$work/stacks/$1"
    shift
    mkdir -p "$root/usr"
    for package in "$@"; do
        dpkg-deb -x "$work/${package}"_*.deb "$root"
    done
    for folder in sbin bin lib; do
        if [[ -d "$root/$folder" ]]; then
            mkdir -p "$root/usr/$folder"
            cp -a "$root/$folder/." "$root/usr/$folder/"
            rm -rf "${root:?}/$folder"
        fi
    done
    rm -rf "$root/usr/share/doc" "$root/usr/share/man"
}
unpack openresolv openresolv
unpack resolvconf resolvconf
unpack systemd-resolved systemd-resolved
dpkg-deb -x "$work"/libsystemd-shared_*.deb "$work/systemd"
for library in "$work"/systemd/usr/lib/*/systemd/libsystemd-shared-*.so; do
    relative="${library#"$work/systemd/"}"
    mkdir -p "$work/stacks/systemd-resolved/$(dirname "$relative")"
    cp -a "$library" "$work/stacks/systemd-resolved/$relative"
done

mkdir -p "$cache"
rm -rf "${cache:?}"/openresolv "${cache:?}"/resolvconf "${cache:?}"/systemd-resolved
cp -a "$work/stacks/." "$cache/"
touch "$cache/ready"
