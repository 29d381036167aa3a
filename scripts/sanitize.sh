#!/usr/bin/env bash
# Builds TARN with clang, AddressSanitizer and UBSan into ./build-asan (the
# panel included; TARN_SANITIZE_GUI=OFF leaves it out) and runs the test suites under
# them inside a private keyring session, rendering offscreen. Any sanitizer
# report fails the run, also one from a child process (the simulator, tarnctl,
# the root helper) whose exit status a test may not look at: every report is
# written under build-asan/sanitizer-reports/ and checked at the end.
# `sanitize.sh --build-only` builds and stops there (the test command builds
# beside the plain tests, then runs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-asan"
reports="$build/sanitizer-reports"
gui="${TARN_SANITIZE_GUI:-ON}"
# clang 14 cannot emit the function-type check for coroutines ("Cannot
# represent a difference across sections"), so that one check is left out.
flags="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
flags+=" -fsanitize-ignorelist=$root/scripts/ubsan-ignorelist.txt"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
    -DTARN_GUI="$gui" -DTARN_BENCHMARKS=OFF -DTARN_WERROR=ON >/dev/null
flock /tmp/tarn-build.lock cmake --build "$build"
if [[ "${1:-}" == --build-only ]]; then
    exit 0
fi

rm -rf "$reports"
mkdir -p "$reports"
# No strict_string_checks: libxkbcommon-x11 rightly strndup()s atom names that
# carry no terminating NUL, which that mode reports as an overflow.
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
status=0
"$root/scripts/with-keyring.sh" ctest --test-dir "$build" -j "${TARN_SANITIZE_JOBS:-1}" --output-on-failure "$@" ||
    status=$?

shopt -s nullglob
found=("$reports"/*)
if [[ ${#found[@]} -gt 0 ]]; then
    echo "Sanitizer reports:" >&2
    for report in "${found[@]}"; do
        echo "==== $report" >&2
        cat "$report" >&2
    done
    exit 1
fi
exit "$status"
