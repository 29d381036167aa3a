#!/usr/bin/env bash
# Builds the Debian package and checks it as a user's machine would meet it:
# Debian's own checkers on the package, then an install with apt-get, the
# installed programs run, and a purge that must leave nothing behind.
# Installing needs root (CI runs as root on a disposable machine); as any
# other user the script says so and skips. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"

failures=0
say() { printf 'check-package: %s\n' "$*"; }
ok() { say "ok    $*"; }
bad() {
    say "FAIL  $*"
    failures=$((failures + 1))
}
skip() { say "skip  $*"; }

if [[ $(id -u) -ne 0 ]]; then
    skip "everything: installing and purging a package needs root"
    exit 0
fi

scratch="$(mktemp -d)"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

say "building the package"
rm -f "$build"/tarn_*.deb
# What the package holds, then CPack (the same as the "package" target, which
# first builds everything).
{ cmake --build "$build" --target tarn tarnctl tarn-helper tarn_packaging_files &&
    (cd "$build" && cpack --config CPackConfig.cmake); } >"$scratch/package.log" 2>&1 || {
    cat "$scratch/package.log"
    bad "building the package"
    exit 1
}
debs=("$build"/tarn_*_amd64.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || {
    bad "expected one tarn_<version>_amd64.deb in $build"
    exit 1
}
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
[[ "$(basename "$deb")" == "tarn_${version}_amd64.deb" ]] && ok "package name $(basename "$deb")" ||
    bad "package name $(basename "$deb") does not carry version $version"

# Warnings fail too; the info-level hardening notes (bind-now, fortify) are kept.
if lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1; then
    ok "lintian: no errors or warnings"
else
    cat "$scratch/lintian.log"
    bad "lintian"
fi

contents="$scratch/contents"
dpkg-deb -x "$deb" "$contents"
for desktop in "$contents"/usr/share/applications/*.desktop "$contents"/etc/xdg/autostart/*.desktop; do
    if [[ -f "$desktop" ]] && desktop-file-validate "$desktop"; then
        ok "desktop-file-validate ${desktop#"$contents"}"
    else
        bad "desktop-file-validate ${desktop#"$contents"}"
    fi
done
for metainfo in "$contents"/usr/share/metainfo/*.xml; do
    if [[ -f "$metainfo" ]] && appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1; then
        ok "appstreamcli validate ${metainfo#"$contents"}"
    else
        cat "$scratch/appstream.log" 2>/dev/null || true
        bad "appstreamcli validate ${metainfo#"$contents"}"
    fi
done
policies=("$contents"/usr/share/polkit-1/actions/*.policy)
if [[ -f "${policies[0]}" ]]; then
    for policy in "${policies[@]}"; do
        if xmllint --noout --nonet --dtdvalid /usr/share/polkit-1/policyconfig-1.dtd "$policy"; then
            ok "polkit DTD ${policy#"$contents"}"
        else
            bad "polkit DTD ${policy#"$contents"}"
        fi
    done
else
    skip "polkit DTD: the package holds no polkit policy yet"
fi
grep -qx "/etc/xdg/autostart/com.fellcraft.tarn.desktop" <(dpkg-deb -I "$deb" conffiles) &&
    ok "autostart entry is a conffile" || bad "autostart entry is not listed in conffiles"
grep -qx "/etc/tarn/helper.conf" <(dpkg-deb -I "$deb" conffiles) &&
    ok "the helper's configuration is a conffile" || bad "the helper's configuration is not listed in conffiles"

# Install as a user would. Dependencies that were not here before go again at
# the end, so the machine is left as it was found.
dpkg-query -W -f='${Package}\n' | sort >"$scratch/before"
say "installing $(basename "$deb")"
install_quietly() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$scratch/apt.log" 2>&1; }
if ! install_quietly; then
    apt-get update -qq >/dev/null 2>&1 || true
    install_quietly || {
        cat "$scratch/apt.log"
        bad "apt-get install ./$(basename "$deb")"
        exit 1
    }
fi
ok "apt-get install ./$(basename "$deb")"

expect_output() {
    local what="$1" expected="$2"
    shift 2
    local actual
    actual="$("$@" 2>&1)" || true
    [[ "$actual" == "$expected" ]] && ok "$what" || bad "$what: expected \"$expected\", got \"$actual\""
}
expect_output "tarn --version" "tarn $version" env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tarn --version
expect_output "tarnctl --version" "tarnctl $version" /usr/bin/tarnctl --version
if env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/tarn --help | grep -q -- "--version"; then
    ok "tarn --help"
else
    bad "tarn --help lists no --version"
fi

helper=/usr/libexec/tarn/tarn-helper
if [[ -x "$helper" ]]; then
    # The client's own header, then a hook line where wg-quick would run it as root.
    hooked=$'# TARN WireGuard configuration\n[Interface]\nPostUp = touch /tmp/tarn-hook-ran\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n'
    status=0
    refusal="$(printf '%s' "$hooked" | "$helper" up unarmed 2>&1)" || status=$?
    if [[ $status -eq 2 && "$refusal" == "tarn-helper: refused: "*PostUp* && ! -e /tmp/tarn-hook-ran ]]; then
        ok "installed helper refuses a configuration with a hook line"
    else
        bad "installed helper on a PostUp line: exit $status, \"$refusal\""
    fi
else
    skip "helper refusal: the package holds no $helper yet"
fi
if [[ -x "$helper" ]]; then
    # Root runs it, so it carries the hardening a distribution's build would give.
    dynamic="$(readelf -d "$helper")"
    segments="$(readelf -lW "$helper")"
    imports="$(nm -D "$helper")"
    if grep -q 'BIND_NOW' <<<"$dynamic" && grep -q 'Flags:.*PIE' <<<"$dynamic" && grep -q GNU_RELRO <<<"$segments" &&
        grep -q __stack_chk_fail <<<"$imports" && grep -v __stack_chk_fail <<<"$imports" | grep -c '_chk@' >/dev/null; then
        ok "installed helper is PIE with full RELRO, stack protector and checked libc calls"
    else
        bad "installed helper lacks hardening: $(grep FLAGS <<<"$dynamic" | tr -s ' ')"
    fi
fi

actions=()
for policy in /usr/share/polkit-1/actions/*tarn*.policy; do
    [[ -f "$policy" ]] || continue
    mapfile -t -O "${#actions[@]}" actions < <(xmllint --xpath '//action/@id' "$policy" | sed -n 's/.*id="\([^"]*\)".*/\1/p')
done
if [[ ${#actions[@]} -gt 0 ]]; then
    # polkitd on a private system bus at the standard socket path, in a mount
    # namespace of its own; the bus activates polkitd on the first call.
    cat >"$scratch/system-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <servicedir>/usr/share/dbus-1/system-services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
    mkdir -p /run/dbus
    for action in "${actions[@]}"; do
        if env -u DBUS_SYSTEM_BUS_ADDRESS unshare --mount --propagation private bash -c '
            mount -t tmpfs tarn-bus /run/dbus || exit 1
            dbus-daemon --config-file="$1" --nofork --nopidfile --nosyslog 2>/dev/null &
            bus=$!
            for _ in $(seq 50); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.1; done
            status=0
            timeout 30 pkaction --action-id "$2" --verbose || status=$?
            for child in $(pgrep -P "$bus"); do kill "$child"; done
            kill "$bus"
            wait "$bus" || true
            exit "$status"' _ "$scratch/system-bus.conf" "$action" >"$scratch/pkaction.log" 2>&1 &&
            grep -q "^$action:" "$scratch/pkaction.log"; then
            ok "pkaction lists $action"
        else
            cat "$scratch/pkaction.log"
            bad "pkaction --action-id $action"
        fi
    done
else
    skip "pkaction: the package holds no polkit action yet"
fi

for page in tarn tarnctl; do
    rendered="$(MANWIDTH=80 man --warnings "$page" 2>"$scratch/man.err")" || true
    if [[ "$rendered" == *"${page^^}"* && ! -s "$scratch/man.err" ]]; then
        ok "man $page renders"
    else
        cat "$scratch/man.err"
        bad "man $page"
    fi
done
if bash -c 'source /usr/share/bash-completion/bash_completion && source /usr/share/bash-completion/completions/tarnctl &&
        COMP_WORDS=(tarnctl kill-switch ""); COMP_CWORD=2; COMP_LINE="tarnctl kill-switch "; COMP_POINT=${#COMP_LINE};
        _tarnctl tarnctl "" kill-switch; [[ "${COMPREPLY[*]}" == "on off" ]]' 2>/dev/null; then
    ok "bash completion offers on/off after tarnctl kill-switch"
else
    bad "bash completion for tarnctl kill-switch"
fi

unit=/lib/systemd/system/tarn-lockdown.service
unit_link=/etc/systemd/system/sysinit.target.wants/tarn-lockdown.service
[[ -f "$unit" ]] && ok "boot unit $unit installed" || bad "no boot unit at $unit"
[[ -L "$unit_link" ]] && ok "boot unit enabled ($unit_link)" || bad "boot unit not enabled: no $unit_link"
# A failed boot keeps the network managers from starting: each requires the unit.
network_managers=(NetworkManager.service systemd-networkd.service networking.service)
for manager in "${network_managers[@]}"; do
    link="/etc/systemd/system/$manager.requires/tarn-lockdown.service"
    [[ -L "$link" ]] && ok "boot unit required by $manager" || bad "boot unit not required by $manager: no $link"
done
if verified="$(systemd-analyze verify --man=no "$unit" 2>&1)" && [[ "$verified" != *tarn-lockdown* ]]; then
    ok "systemd-analyze verify $unit"
else
    bad "systemd-analyze verify $unit: $verified"
fi

# Everything the package put down, as a list of its files.
# (not /lib, a link to a directory on a merged /usr).
mapfile -t files < <(dpkg -L tarn | while read -r path; do
    [[ (-f "$path" || -L "$path") && ! -d "$path" ]] && echo "$path"
done)
# With lockdown on, a reinstall (as an upgrade runs the same scripts) leaves
# the table and the marker in place, and the purge takes them, the unit and
# its link. In a network namespace of its own (and a /run/tarn of its own), so
# the machine's firewall is never touched; the marker is the real one, which
# the purge must remove.
say "lockdown on, reinstalling, then purging"
if env DEB="$deb" HELPER="$helper" UNIT="$unit" UNIT_LINK="$unit_link" APT_LOG="$scratch/apt-lockdown.log" \
    PRIVATE_RUN="$root/scripts/private-run.sh" RUN_SCRATCH="$scratch/lockdown-run" \
    unshare --net --mount --propagation private -- bash -c '
    set -u
    "$PRIVATE_RUN" "$RUN_SCRATCH" tarn && mount -t tmpfs -o mode=0700 tarn-run /run/tarn ||
        { echo "FAIL a private /run/tarn"; exit 1; }
    listed() { nft list table inet tarn_killswitch >/dev/null 2>&1; }
    # The helper takes the service from its own configuration: one by address,
    # as this namespace has no DNS. An edited conffile survives the reinstall.
    printf "service-origin = https://192.0.2.10\n" >/etc/tarn/helper.conf
    report="$("$HELPER" lockdown-on </dev/null 2>&1)"
    [[ "$report" == *"lockdown on"* ]] && listed && echo "ok    lockdown-on holds the table" ||
        echo "FAIL  lockdown-on did not hold the table: $report"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$DEB" >"$APT_LOG" 2>&1 ||
        { cat "$APT_LOG"; echo "FAIL apt-get install --reinstall"; exit 1; }
    listed && echo "ok    apt-get install --reinstall leaves the lockdown table" ||
        echo "FAIL  apt-get install --reinstall lifted the lockdown table"
    [[ -f /var/lib/tarn/lockdown ]] && echo "ok    apt-get install --reinstall leaves the marker" ||
        echo "FAIL  apt-get install --reinstall removed the marker"
    # Removed, the unit is gone: nothing may still require it, or the network
    # would not start. Installed again, it is required again.
    requires_links() { find /etc/systemd/system -path "*.requires/tarn-lockdown.service" 2>/dev/null; }
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tarn >"$APT_LOG" 2>&1 ||
        { cat "$APT_LOG"; echo "FAIL apt-get remove tarn"; exit 1; }
    [[ -z "$(requires_links)" ]] && echo "ok    apt-get remove drops the requirement on the removed unit" ||
        echo "FAIL  apt-get remove left $(requires_links)"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$DEB" >"$APT_LOG" 2>&1 ||
        { cat "$APT_LOG"; echo "FAIL apt-get install after remove"; exit 1; }
    [[ "$(requires_links | wc -l)" -eq 3 && -L "$UNIT_LINK" ]] &&
        echo "ok    installed again after remove, the unit is enabled and required again" ||
        echo "FAIL  installed again after remove: $(requires_links | wc -l) requirement links"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarn >"$APT_LOG" 2>&1 ||
        { cat "$APT_LOG"; echo "FAIL apt-get purge tarn"; exit 1; }
    ! listed && echo "ok    apt-get purge removes the lockdown table" || echo "FAIL  apt-get purge left the table"
    [[ ! -e /var/lib/tarn ]] && echo "ok    apt-get purge removes /var/lib/tarn" ||
        echo "FAIL  apt-get purge left /var/lib/tarn"
    [[ ! -e "$UNIT" && ! -L "$UNIT_LINK" ]] && echo "ok    apt-get purge removes the boot unit and its link" ||
        echo "FAIL  apt-get purge left the boot unit or its link"
    # Left behind, a requirement on the missing unit would keep the network down.
    [[ -z "$(requires_links)" ]] && echo "ok    apt-get purge removes the network managers'"'"' requirement" ||
        echo "FAIL  apt-get purge left $(requires_links)"
' >"$scratch/lockdown.log" 2>&1; then
    while read -r line; do
        case "$line" in
        "ok    "*) ok "${line#ok    }" ;;
        *) bad "${line#FAIL }" ;;
        esac
    done <"$scratch/lockdown.log"
else
    cat "$scratch/lockdown.log"
    bad "lockdown across reinstall and purge"
fi
left=()
for path in "${files[@]}" /usr/libexec/tarn /usr/share/doc/tarn; do
    [[ -e "$path" || -L "$path" ]] && left+=("$path")
done
if [[ ${#left[@]} -eq 0 ]] && ! dpkg-query -W -f='${Status}' tarn 2>/dev/null | grep -q "installed\|config-files"; then
    ok "apt-get purge left nothing behind (${#files[@]} files)"
else
    bad "after purge: ${left[*]:-dpkg still knows tarn}"
fi

dpkg-query -W -f='${Package}\n' | sort >"$scratch/after"
mapfile -t pulled < <(comm -13 "$scratch/before" "$scratch/after")
if [[ ${#pulled[@]} -gt 0 ]]; then
    say "removing the dependencies the install pulled in: ${pulled[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${pulled[@]}" >"$scratch/apt.log" 2>&1 ||
        say "note: could not purge ${pulled[*]} (left installed)"
fi

if [[ $failures -gt 0 ]]; then
    say "$failures check(s) failed"
    exit 1
fi
say "all package checks passed"
