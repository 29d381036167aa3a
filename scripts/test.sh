#!/usr/bin/env bash
# The test command: installs the dependencies, builds, runs the gates (format,
# clang-tidy, qmllint), every test through CTest inside a private D-Bus session
# with its own Secret Service (rendering offscreen), the package check, the
# suites again under AddressSanitizer and UBSan, and every fuzzer. Each step
# runs even when an earlier one failed; the run fails if any did. Arguments
# go to both CTest runs (for example -R <regex>).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true

failed=()
step() { # name command...
    local name="$1" started=$SECONDS
    shift
    echo
    echo "==== $name"
    if "$@"; then
        echo "==== $name: passed in $((SECONDS - started)) s"
    else
        echo "==== $name: FAILED after $((SECONDS - started)) s"
        failed+=("$name")
    fi
}

tests() {
    # clang-tidy reads the finished build and mostly waits on the CPU while the
    # tests mostly wait on processes and sockets, so the two share the time.
    "$root/scripts/lint.sh" tidy >"$root/build/tidy.log" 2>&1 &
    local tidy=$!
    local status=0
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
        "$root/scripts/with-keyring.sh" ctest --test-dir "$root/build" --output-on-failure "$@" || status=$?
    echo "==== clang-tidy"
    wait "$tidy" || status=1
    cat "$root/build/tidy.log"
    return "$status"
}

step "dependencies" "$root/scripts/install-deps.sh"
[[ ${#failed[@]} -eq 0 ]] || exit 1
step "build" "$root/scripts/build.sh"
[[ ${#failed[@]} -eq 0 ]] || exit 1
step "format and QML gates" "$root/scripts/lint.sh" format qml
step "tests and clang-tidy" tests "$@"
# The Debian package: built, linted, installed, run and purged (as root).
step "package" "$root/packaging/check-package.sh"
# A sanitizer report or a fuzzer crash fails its step.
step "sanitizers" "$root/scripts/sanitize.sh" "$@"
step "fuzzers" "$root/scripts/fuzz.sh"

echo
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "Failed steps: ${failed[*]} (${SECONDS} s in all)"
    exit 1
fi
echo "Every step passed in ${SECONDS} s"
