#!/usr/bin/env bash
# The gates: clang-format on every C++ file, clang-tidy on the compile
# database, qmllint on every QML file. Each prints what it found; any finding
# fails the run. `lint.sh [format] [tidy] [qml]` runs some of them (all by
# default). tidy and qml need a finished build in ./build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
cd "$root"

format() {
    mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
    local log="$build/clang-format.log"
    mkdir -p "$build"
    if clang-format --dry-run --Werror "${cxx[@]}" 2>"$log"; then
        echo "clang-format: ${#cxx[@]} files, 0 not formatted"
        return 0
    fi
    mapfile -t unformatted < <(grep -E "error:" "$log" | cut -d: -f1 | sort -u)
    echo "clang-format: ${#cxx[@]} files, ${#unformatted[@]} not formatted:"
    printf '  %s\n' "${unformatted[@]}"
    return 1
}

tidy() {
    local dir="$build/tidy"
    mkdir -p "$dir"
    python3 "$root/scripts/lint/tidy-compile-db.py" "$build/compile_commands.json" "$root" "$dir/compile_commands.json"
    local status=0
    run-clang-tidy -quiet -p "$dir" -j "$(nproc)" "$root/(src|tools)/" >"$dir/report.log" 2>&1 || status=$?
    # Colour codes off, one line per finding.
    sed 's/\x1b\[[0-9;]*m//g' "$dir/report.log" | grep -E "^/.*: (warning|error):" | sort -u >"$dir/findings.txt" || true
    local findings
    findings=$(wc -l <"$dir/findings.txt")
    echo "clang-tidy: $findings findings"
    cat "$dir/findings.txt"
    if [[ $status -ne 0 && $findings -eq 0 ]]; then
        echo "clang-tidy: the run failed:"
        tail -n 40 "$dir/report.log"
    fi
    [[ $status -eq 0 && $findings -eq 0 ]]
}

qml() {
    "$root/scripts/lint-qml.sh" "$build"
}

gates=("$@")
[[ ${#gates[@]} -gt 0 ]] || gates=(format tidy qml)
failed=0
for gate in "${gates[@]}"; do
    case "$gate" in
    format | tidy | qml) "$gate" || failed=1 ;;
    *) echo "lint.sh: unknown gate $gate" >&2; exit 2 ;;
    esac
done
exit "$failed"
