#!/usr/bin/env bash
# Gives the calling mount namespace a /run of its own, a tmpfs that shows
# every entry of the machine's /run through (sockets, /run/user, the lock
# folder) except the folders named, which start empty:
#   private-run.sh <scratch folder> <folder name>...
# Run it inside a private mount namespace (unshare --mount --propagation
# private). A folder made on the machine's /run for a mount point would stay
# behind there, empty, after the namespace is gone; one made here does not.
set -euo pipefail
scratch="$1"
shift
machine="$scratch/machine-run"
mkdir -p "$machine"
mount --rbind /run "$machine"
mount -t tmpfs -o mode=0755 private-run /run
shopt -s dotglob nullglob
for entry in "$machine"/*; do
    name="${entry##*/}"
    for own in "$@"; do
        [[ "$name" == "$own" ]] && continue 2
    done
    if [[ -L "$entry" ]]; then
        cp -P "$entry" "/run/$name"
    elif [[ -d "$entry" ]]; then
        mkdir -p "/run/$name"
        mount --rbind "$entry" "/run/$name"
    else
        touch "/run/$name"
        mount --bind "$entry" "/run/$name"
    fi
done
for own in "$@"; do
    mkdir -p "/run/$own"
done
