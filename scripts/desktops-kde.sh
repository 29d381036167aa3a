#!/usr/bin/env bash
# The desktop checks on KDE Plasma, run by hand (its packages are about 230 MB
# and upgrade base packages, too much for every test run). As root, on a built
# tree: installs Plasma if missing, runs kwin_wayland drawn into an Xvfb window
# with plasmashell on private buses, starts tarn against the simulator, clicks
# its tray icon, and prints where the panel opened, whether it took the
# keyboard, and whether typed digits signed in. Renders go to
# build/renders/desktop-kde-*.png. Exit status 0 when every check held.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
[[ $(id -u) -eq 0 ]] || { echo "run as root (it installs packages and starts a desktop)" >&2; exit 2; }
[[ -x "$build/src/bin/tarn/tarn" && -x "$build/tools/sim/tarn-sim" ]] || {
    echo "build tarn and tarn-sim first (cmake --build build --target tarn tarn-sim)" >&2
    exit 2
}

packages=(kwin-wayland plasma-workspace plasma-workspace-wayland plasma-desktop xwayland xvfb xdotool imagemagick dbus gnome-keyring curl)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

scratch="$(mktemp -d)"
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    sleep 1
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/runtime" "$scratch/home/.config" "$scratch/home/.local/share" "$scratch/home/.cache"
chmod 700 "$scratch/runtime"
renders="$build/renders"
mkdir -p "$renders"

# Everything keeps to the scratch home and private buses.
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CACHE_HOME="$scratch/home/.cache"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/runtime/bus" LANG=C.UTF-8
unset WAYLAND_DISPLAY DISPLAY QT_QPA_PLATFORM SESSION_MANAGER
# What startplasma sets for a Plasma session: the keyring library picks KWallet by it.
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
# Qt 5 picks Wayland for plasmashell by it, as in a Plasma Wayland session.
export XDG_SESSION_TYPE=wayland

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
echo -n "tarn-test-keyring" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
pids+=($!)

Xvfb :62 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1

# Services D-Bus starts (the activity manager, KWallet) reach the compositor as
# startplasma arranges it. The packaged kwin_wayland carries a file capability
# a container may refuse.
kwin="$scratch/kwin_wayland"
cp /usr/bin/kwin_wayland "$kwin"
# KWin takes each argument after its options as one command line to start.
KWIN_COMPOSE=Q DISPLAY=:62 "$kwin" --x11-display :62 --width 1280 --height 800 --xwayland \
    --socket wayland-kde --no-lockscreen \
    "sh -c 'env > $scratch/env.txt; dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XAUTHORITY; exec plasmashell'" \
    >"$scratch/kwin.log" 2>&1 &
pids+=($!)
for _ in $(seq 60); do grep -q '^DISPLAY=' "$scratch/env.txt" 2>/dev/null && break; sleep 0.5; done
xwayland_display="$(sed -n 's/^DISPLAY=//p' "$scratch/env.txt" 2>/dev/null || true)"
[[ -n "$xwayland_display" ]] || { echo "KWin did not start:"; tail -20 "$scratch/kwin.log"; exit 1; }
sleep 5 # plasmashell lays out its panel

seed="4929-3017-5883-6401"
"$build/tools/sim/tarn-sim" --port 0 --control --seed-account "$seed" >"$scratch/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 40); do grep -q '^tarn-sim listening on' "$scratch/sim.log" && break; sleep 0.25; done
api_base="$(sed -n 's/^tarn-sim listening on \(http:[^ ]*\)$/\1/p' "$scratch/sim.log")"

WAYLAND_DISPLAY=wayland-kde DISPLAY="$xwayland_display" TARN_API_BASE="$api_base" \
    "$build/src/bin/tarn/tarn" >"$scratch/tarn.log" 2>&1 &
pids+=($!)
sleep 4

shot() { DISPLAY=:62 import -window root "$renders/desktop-kde-$1.png"; }
shot tray

# The icon: the badge's red (215,91,91) in the bottom 48 rows, where Plasma's panel is.
icon="$(DISPLAY=:62 import -window root -crop 1280x48+0+752 txt:- |
    awk -F'[,: ]+' '/#D75B5B/ { x += $1; y += $2; n++ } END { if (n > 10) printf "%d %d", x / n, y / n + 752 }')"
[[ -n "$icon" ]] || { echo "no tray icon found"; exit 1; }
read -r icon_x icon_y <<<"$icon"
DISPLAY=:62 xdotool mousemove "$icon_x" "$icon_y" click 1
sleep 2
shot panel

status=0
geometry="$(DISPLAY="$xwayland_display" xdotool search --onlyvisible --name '^TARN$' getwindowgeometry --shell 2>/dev/null | head -5 || true)"
if [[ -z "$geometry" ]]; then
    echo "the panel did not open"
    status=1
else
    eval "$geometry"
    distance="$(awk -v x="$icon_x" -v y="$icon_y" -v l="$X" -v t="$Y" -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN {
        dx = (x < l) ? l - x : (x > l + w - 1 ? x - (l + w - 1) : 0)
        dy = (y < t) ? t - y : (y > t + h - 1 ? y - (t + h - 1) : 0)
        printf "%d", sqrt(dx * dx + dy * dy) }')"
    on_screen=$([[ $X -ge 0 && $Y -ge 0 && $((X + WIDTH)) -le 1280 && $((Y + HEIGHT)) -le 800 ]] && echo yes || echo no)
    focused=$([[ "$(DISPLAY="$xwayland_display" xdotool getactivewindow 2>/dev/null)" == "$WINDOW" ]] && echo yes || echo no)
    echo "click at $icon_x,$icon_y; panel at $X,$Y ${WIDTH}x$HEIGHT; $distance px from the click; on screen: $on_screen; focused: $focused"
    [[ $on_screen == yes && $distance -le 48 && $focused == yes ]] || status=1

    DISPLAY=:62 xdotool type --delay 40 "${seed//-/}"
    DISPLAY=:62 xdotool key Return
    sleep 3
    shot signed-in
    if curl -fsS "$api_base/_control/requests" | grep -q '/api/auth/token-login'; then
        echo "typed digits signed in"
    else
        echo "typed digits did not reach the account field"
        status=1
    fi
    DISPLAY=:62 xdotool key Escape
    sleep 1
    if DISPLAY="$xwayland_display" xdotool search --onlyvisible --name '^TARN$' >/dev/null 2>&1; then
        echo "Escape did not close the panel"
        status=1
    fi
fi
echo "renders: $renders/desktop-kde-*.png; the app said:"
tail -5 "$scratch/tarn.log"
exit $status
