#!/usr/bin/env bash
# Installs the dependencies, builds, and runs every test through CTest inside
# a private D-Bus session with its own Secret Service, rendering offscreen.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
"$root/scripts/lint-qml.sh"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
"$root/scripts/with-keyring.sh" ctest --test-dir "$root/build" --output-on-failure "$@"
# The Debian package: built, linted, installed, run and purged (as root).
"$root/packaging/check-package.sh"
# The same suites again under AddressSanitizer and UBSan, then every fuzzer
# for two minutes; a report from either fails the run.
"$root/scripts/sanitize.sh" "$@"
"$root/scripts/fuzz.sh"
