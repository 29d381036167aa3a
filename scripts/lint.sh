#!/usr/bin/env bash
# The gates: clang-format on every C++ file, clang-tidy on the compile
# database, qmllint on every QML file. Each prints what it found; any
# finding fails the run. Needs a finished build in ./build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARN_BUILD_DIR:-$root/build}"
cd "$root"
failed=0

mapfile -t cxx < <(git ls-files '*.cpp' '*.h')
echo "== clang-format: ${#cxx[@]} files"
if ! clang-format --dry-run --Werror "${cxx[@]}" 2>"$build/clang-format.log"; then
    grep -c "error:" "$build/clang-format.log" | xargs printf "clang-format: %s findings\n"
    grep "error:" "$build/clang-format.log" | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /'
    failed=1
else
    echo "clang-format: 0 findings"
fi

echo "== clang-tidy"
tidy_dir="$build/tidy"
mkdir -p "$tidy_dir"
python3 "$root/scripts/lint/tidy-compile-db.py" "$build/compile_commands.json" "$root" "$tidy_dir/compile_commands.json"
if ! run-clang-tidy -quiet -p "$tidy_dir" -j "$(nproc)" "$root/(src|tools|tests|fuzz)/" >"$tidy_dir/report.log" 2>&1; then
    echo "clang-tidy: run failed"
    tail -n 40 "$tidy_dir/report.log"
    failed=1
fi
findings=$(grep -cE "^/.*: (warning|error):" "$tidy_dir/report.log" || true)
echo "clang-tidy: $findings findings"
if [[ "$findings" != 0 ]]; then
    grep -E "^/.*: (warning|error):" "$tidy_dir/report.log" | sort -u | head -n 200
    failed=1
fi

if [[ -x "$root/scripts/lint-qml.sh" ]]; then
    echo "== qmllint"
    "$root/scripts/lint-qml.sh" || failed=1
fi

exit "$failed"
