#!/usr/bin/env bash
# The desktop checks on KDE Plasma, run by hand (its packages are about 230 MB
# and upgrade base packages, too much for every test run). As root, on a built
# tree: installs Plasma if missing, runs kwin_wayland drawn into an Xvfb window
# with plasmashell on private buses, starts tarn against the simulator, goes
# through KWallet's wizard if one comes up, clicks its tray icon, and prints
# where the panel opened, whether it took the keyboard or a task manager entry,
# whether typed digits signed in, whether the footer stayed whole after the
# sign-in and the sign-out, and what a right click shows. Renders go to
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

shot() { DISPLAY=:62 import -window root "$renders/desktop-kde-$1.png"; }

# The icon: the badge's red (215,91,91) in the bottom 48 rows, where Plasma's panel is.
find_icon() {
    DISPLAY=:62 import -window root -crop 1280x48+0+752 -depth 8 txt:- |
        awk -F'[,: ]+' '/#D75B5B/ { x += $1; y += $2; n++ } END { if (n > 10) printf "%d %d", x / n, y / n + 752 }'
}

# The footer of the panel at X Y WIDTH HEIGHT, read from the screen as the
# desktop tests do: the first line is "whole" or what is wrong, the second
# "chips:" and the centres of the footer's chips (panel grey, 15 px under the rule).
footer() {
    local rule=$(($2 + $4 - 1 - 46))
    DISPLAY=:62 import -window root -crop "${3}x16+$1+$rule" +repage -depth 8 txt:- |
        awk -F'[,:() ]+' -v w="$3" -v left="$1" -v rule="$rule" '
            function near(r, g, b, R, G, B) { return (r > R ? r - R : R - r) + (g > G ? g - G : G - g) + (b > B ? b - B : B - b) <= 6 }
            NR > 1 && $1 > 0 && $1 < w - 1 {
                if ($2 == 0 && near($3, $4, $5, 63, 63, 70)) ruled++
                if ($2 >= 1 && $2 <= 7 && near($3, $4, $5, 24, 24, 27)) clear[$2]++
            }
            NR > 1 && $2 == 15 { chip[$1] = near($3, $4, $5, 39, 39, 42) }
            END {
                problem = ""
                if (ruled / (w - 2) < 0.95) problem = "no rule above the footer at y=" rule
                for (y = 1; y <= 7 && problem == ""; y++)
                    if (clear[y] / (w - 2) < 0.95) problem = "something is drawn over the footer at y=" rule + y
                print (problem == "" ? "whole" : problem)
                chips = ""; begin = -1
                for (x = 0; x <= w; x++) {
                    inside = x < w && chip[x]
                    if (inside && begin < 0) begin = x
                    if (!inside && begin >= 0) { if (x - begin > 20) chips = chips " " left + int((begin + x) / 2); begin = -1 }
                }
                print "chips:" chips
            }'
}

panel_geometry() {
    DISPLAY="$xwayland_display" xdotool search --onlyvisible --name '^TARN$' getwindowgeometry --shell 2>/dev/null | head -5 || true
}

# Waits up to 20 s for the footer to be whole with this many chips (2 signed in, 0 signed out).
footer_settles() {
    local chips=$1 report=""
    for _ in $(seq 40); do
        report="$(footer "$X" "$Y" "$WIDTH" "$HEIGHT")" || true
        [[ "$(head -1 <<<"$report")" == whole && $(sed -n 's/^chips://p' <<<"$report" | wc -w) -eq $chips ]] && break
        sleep 0.5
        eval "$(panel_geometry)"
    done
    footer_report="$report"
}

# A window kwalletd puts up at start (its wizard or a password prompt) shows on the screen only.
DISPLAY=:62 import -window root "$scratch/before-tarn.png"
started=$(date +%s.%N)
WAYLAND_DISPLAY=wayland-kde DISPLAY="$xwayland_display" TARN_API_BASE="$api_base" \
    QT_LOGGING_RULES="tarn.keychain=true;qt.qpa.*=false" \
    "$build/src/bin/tarn/tarn" >"$scratch/tarn.log" 2>&1 &
pids+=($!)
icon=""
for _ in $(seq 80); do
    icon="$(find_icon)"
    [[ -n "$icon" ]] && break
    sleep 0.25
done
[[ -n "$icon" ]] || {
    shot tray
    echo "no tray icon found in 20 s; KWin and plasmashell said:"
    tail -20 "$scratch/kwin.log"
    echo "the app said:"
    tail -5 "$scratch/tarn.log"
    exit 1
}
echo "icon at $icon, $(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }') s after the start"
# KWallet's wizard, if the app's first keyring read brings it up, sits in the
# middle of the screen: a person picks the classic wallet and gives it a password.
wallet=no
for _ in $(seq 20); do
    sleep 0.5
    DISPLAY=:62 import -window root "$scratch/now.png"
    changed="$(compare -metric AE -crop 400x300+440+250 "$scratch/before-tarn.png" "$scratch/now.png" null: 2>&1 || true)"
    if pidof kwalletd5 >/dev/null && awk -v n="$changed" 'BEGIN { exit !(n + 0 > 60000) }'; then
        wallet=yes
        break
    fi
done
shot tray
if [[ $wallet == yes ]]; then
    echo "a KWallet window came up at start (desktop-kde-tray.png); going through it: classic wallet, a password"
    DISPLAY=:62 xdotool key space
    sleep 0.3
    DISPLAY=:62 xdotool key Return
    sleep 1
    shot wallet-password
    DISPLAY=:62 xdotool type --delay 40 tarn-test-wallet
    DISPLAY=:62 xdotool key Tab
    DISPLAY=:62 xdotool type --delay 40 tarn-test-wallet
    DISPLAY=:62 xdotool key Return
    sleep 2
else
    echo "no KWallet window at start"
fi
read -r icon_x icon_y <<<"$icon"
DISPLAY=:62 import -window root "$scratch/before-click.png"
DISPLAY=:62 xdotool mousemove "$icon_x" "$icon_y" click 1
sleep 2
shot panel
# The panel keeps out of the task manager: its stretch of Plasma's panel stays as it was.
tasks="$(compare -metric AE -fuzz 5% -crop 900x44+50+756 "$scratch/before-click.png" "$renders/desktop-kde-panel.png" null: 2>&1 || true)"
if awk -v n="$tasks" 'BEGIN { exit !(n + 0 > 300) }'; then
    echo "the panel got an entry in the task manager ($tasks pixels changed there)"
    taskbar=1
else
    taskbar=0
fi

status=$taskbar
geometry="$(panel_geometry)"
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
    if [[ $on_screen == yes ]]; then
        footer_settles 0
        echo "footer on opening: $(head -1 <<<"$footer_report")"
        [[ "$(head -1 <<<"$footer_report")" == whole ]] || status=1
    fi

    DISPLAY=:62 xdotool type --delay 40 "${seed//-/}"
    DISPLAY=:62 xdotool key Return
    sleep 3
    if curl -fsS "$api_base/_control/requests" | grep -q '/api/auth/token-login'; then
        echo "typed digits signed in"
    else
        echo "typed digits did not reach the account field"
        status=1
    fi
    eval "$(panel_geometry)"
    if [[ $on_screen == yes ]]; then
        footer_settles 2
        shot signed-in
        echo "footer signed in: $(head -1 <<<"$footer_report"); chips at x:$(sed -n 's/^chips://p' <<<"$footer_report")"
        [[ "$(head -1 <<<"$footer_report")" == whole ]] || status=1
        read -r _ sign_out <<<"$(sed -n 's/^chips://p' <<<"$footer_report")"
        if [[ -n "$sign_out" ]]; then
            DISPLAY=:62 xdotool mousemove "$sign_out" $((Y + HEIGHT - 1 - 46 + 15)) click 1
            sleep 1
            eval "$(panel_geometry)"
            footer_settles 0
            shot signed-out
            echo "footer signed out: $(head -1 <<<"$footer_report"); chips at x:$(sed -n 's/^chips://p' <<<"$footer_report")"
            [[ "$(head -1 <<<"$footer_report")" == whole && -z "$(sed -n 's/^chips://p' <<<"$footer_report" | tr -d ' ')" ]] || status=1
        else
            echo "no sign-out chip in the footer"
            status=1
        fi
    else
        shot signed-in
    fi
    DISPLAY=:62 xdotool key Escape
    sleep 1
    if DISPLAY="$xwayland_display" xdotool search --onlyvisible --name '^TARN$' >/dev/null 2>&1; then
        echo "Escape did not close the panel"
        status=1
    else
        echo "Escape closed the panel"
    fi
fi

# A right click: Plasma's own menu for the item (drawn by plasmashell, so seen only on the screen).
DISPLAY=:62 import -window root "$scratch/before-menu.png"
DISPLAY=:62 xdotool mousemove "$icon_x" "$icon_y" click 3
sleep 2
shot menu
changed="$(compare -metric AE "$scratch/before-menu.png" "$renders/desktop-kde-menu.png" null: 2>&1 || true)"
echo "right click: $changed pixels changed on the screen (see desktop-kde-menu.png)"
DISPLAY=:62 xdotool key Escape

echo "renders: $renders/desktop-kde-*.png; the app said:"
tail -8 "$scratch/tarn.log"
exit $status
