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

# The suites mostly wait on processes and sockets, so several run at once;
# those that must not overlap hold a CTest resource lock.
parallel=$(($(nproc) * 2))

tests() {
    # clang-tidy reads the finished build and mostly waits on the CPU while the
    # tests mostly wait on processes and sockets, so the two share the time.
    "$root/scripts/lint.sh" tidy >"$root/build/tidy.log" 2>&1 &
    local tidy=$!
    local status=0
    QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software \
        "$root/scripts/with-keyring.sh" ctest --test-dir "$root/build" -j "$parallel" --output-on-failure "$@" ||
        status=$?
    echo "==== clang-tidy"
    wait "$tidy" || status=1
    cat "$root/build/tidy.log"
    return "$status"
}

# The sanitizers' and the fuzzers' builds take whatever CPU the tests and
# clang-tidy leave: they start beside them at the lowest priority, and their
# steps wait for them (each prints how long its build took; a failed build is
# built again in its step, which shows the errors).
background_builds() {
    local started=$SECONDS status=0
    nice -n 19 "$root/scripts/sanitize.sh" --build-only >"$root/build/sanitizer-build.log" 2>&1 || status=1
    echo "sanitizer build: status $status after $((SECONDS - started)) s" >>"$root/build/sanitizer-build.log"
    started=$SECONDS
    nice -n 19 "$root/scripts/fuzz.sh" --build-only >"$root/build/fuzz-build.log" 2>&1 || status=1
    echo "fuzzer build: status $status after $((SECONDS - started)) s" >>"$root/build/fuzz-build.log"
}

# A step that first waits for the background builds.
after_builds() { # log command...
    local log="$1"
    shift
    wait "$builds" 2>/dev/null || true
    tail -n 1 "$log"
    "$@"
}

step "dependencies" "$root/scripts/install-deps.sh"
[[ ${#failed[@]} -eq 0 ]] || exit 1
step "build" "$root/scripts/build.sh"
[[ ${#failed[@]} -eq 0 ]] || exit 1
step "format and QML gates" "$root/scripts/lint.sh" format qml
background_builds &
builds=$!
step "tests and clang-tidy" tests "$@"
# The Debian package: built, linted, installed, run and purged (as root).
step "package" "$root/packaging/check-package.sh"
# A sanitizer report or a fuzzer crash fails its step. The fuzzers' committed
# corpora are replayed as tests in both runs; new inputs are searched for a
# minute per target.
step "sanitizers" after_builds "$root/build/sanitizer-build.log" env TARN_SANITIZE_JOBS="$parallel" \
    "$root/scripts/sanitize.sh" "$@"
step "fuzzers" after_builds "$root/build/fuzz-build.log" "$root/scripts/fuzz.sh" 60

echo
if [[ ${#failed[@]} -gt 0 ]]; then
    echo "Failed steps: ${failed[*]} (${SECONDS} s in all)"
    exit 1
fi
echo "Every step passed in ${SECONDS} s"
