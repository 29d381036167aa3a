#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan into
# ./build-fuzz, runs each for the given seconds (default 120) from its
# committed corpus and regressions, and prints executions per second and
# coverage. Fails when any fuzzer finds a crash, a leak or a sanitizer report;
# the input is left under build-fuzz/findings/<target>/. `fuzz.sh --build-only`
# builds them and stops there.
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
if [[ "$seconds" == --build-only ]]; then
    exit 0
fi

export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:symbolize=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
# One fuzzer: new inputs go to a scratch corpus, the committed one stays as it is.
fuzz_one() {
    local target="$1" work="$build/corpus/$1" findings="$build/findings/$1" log="$build/logs/$1.log"
    mkdir -p "$work" "$findings"
    local regressions=()
    [[ -d "$root/fuzz/regressions/$target" ]] && regressions=("$root/fuzz/regressions/$target")
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$root/fuzz/dict/$target.dict" -artifact_prefix="$findings/" -print_final_stats=1 \
        "$work" "$root/fuzz/corpus/$target" "${regressions[@]}" >"$log" 2>&1
}

# Two at a time, one per core.
mkdir -p "$build/logs"
rm -f "$build"/logs/*.status
targets=()
for source in "$root"/fuzz/corpus/*/; do
    targets+=("$(basename "$source")")
done
for target in "${targets[@]}"; do
    while [[ $(jobs -rp | wc -l) -ge 2 ]]; do
        wait -n || true
    done
    (
        status=0
        fuzz_one "$target" || status=$?
        echo "$status" >"$build/logs/$target.status"
    ) &
done
wait

failed=()
for target in "${targets[@]}"; do
    log="$build/logs/$target.log"
    status=ok
    if [[ "$(cat "$build/logs/$target.status" 2>/dev/null)" != 0 ]]; then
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
