#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan into
# ./build-fuzz, runs each for the given seconds (default 120) from its
# committed corpus and regressions, and prints executions per second and
# coverage. Fails when any fuzzer finds a crash, a leak or a sanitizer report;
# the input is left under build-fuzz/findings/<target>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-120}"
build="$root/build-fuzz"
# clang 14 cannot emit the function-type check for coroutines ("Cannot
# represent a difference across sections"), so that one check is left out.
sanitizers="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="$sanitizers" -DTARN_FUZZ=ON -DTARN_GUI=OFF -DTARN_BUILD_TESTS=OFF -DTARN_WERROR=ON >/dev/null
flock /tmp/tarn-build.lock cmake --build "$build" --target tarn_fuzzers

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
failed=()
for source in "$root"/fuzz/corpus/*/; do
    target="$(basename "$source")"
    work="$build/corpus/$target"
    findings="$build/findings/$target"
    log="$build/logs/$target.log"
    mkdir -p "$work" "$findings" "$(dirname "$log")"
    regressions=()
    [[ -d "$root/fuzz/regressions/$target" ]] && regressions=("$root/fuzz/regressions/$target")
    # New inputs go to the scratch corpus only; the committed one stays as it is.
    if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/dict/$target.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
        "$work" "$source" "${regressions[@]}" >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed+=("$target")
    fi
    summary="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
    execs="$(grep -oE 'exec/s: [0-9]+' <<<"$summary" | tail -n 1 || true)"
    cov="$(grep -oE 'cov: [0-9]+ ft: [0-9]+' <<<"$summary" || true)"
    runs="$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)"
    printf '%-16s %-7s %s runs=%s %s\n' "$target" "$status" "${execs:-exec/s: ?}" "${runs:-?}" "${cov:-cov: ?}"
    if [[ "$status" == FAILED ]]; then
        grep -E 'ERROR|property failed|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 >&2 || true
    fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
    echo "fuzzing found problems in: ${failed[*]} (logs in $build/logs, inputs in $build/findings)" >&2
    exit 1
fi
