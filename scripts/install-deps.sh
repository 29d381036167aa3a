#!/usr/bin/env bash
# Installs what building, running and testing TARN needs on Debian 12;
# with the argument "demo", only what ./scripts/demo.sh needs.
# Runs apt-get directly as root, through sudo otherwise.
set -euo pipefail

# What the demo builds and runs (the app, tarnctl, the simulator, the root
# helper, the panel's renders) and its private world.
demo_packages=(
    cmake g++ ninja-build ccache pkg-config mold
    qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-httpserver-dev qt6-svg-dev
    qml6-module-qtquick qml6-module-qtquick-layouts qml6-module-qtquick-window
    qml6-module-qtqml qml6-module-qtqml-workerscript
    qcoro-qt6-dev qtkeychain-qt6-dev libsodium-dev libqrencode-dev nlohmann-json3-dev
    libgl-dev libxkbcommon-dev libxcb1-dev librsvg2-bin
    dbus dbus-bin dbus-x11 gnome-keyring
    wireguard-tools wireguard-go iproute2 nftables util-linux python3
)
# Everything the tests need besides: desktop shells, compositors, the
# sanitizer toolchain, the packaging linters.
packages=(
    "${demo_packages[@]}"
    qml6-module-qttest
    xvfb at-spi2-core python3-pyatspi python3-gi gir1.2-atspi-2.0
    libsecret-tools procps zbar-tools
    # The leak tests run systemd-resolved unpacked from its package (never
    # installed); this brings the libraries its shared library needs.
    libsystemd-shared
    pkexec polkitd libxml2-utils
    systemd init-system-helpers
    lintian desktop-file-utils appstream dpkg-dev file man-db bash-completion
    xauth trayer xfce4-panel xdotool notification-daemon
    clang libclang-rt-14-dev llvm
    sway waybar wtype grim xwayland
    gnome-shell gnome-shell-extension-appindicator gjs
)
if [[ "${1:-}" == "demo" ]]; then
    packages=("${demo_packages[@]}")
fi

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
