#!/usr/bin/env bash
# Lints every QML file of the panel against the built module's type
# information; prints what qmllint found and fails on any warning.
# Run after the build (it reads build/qml and the module's resource files).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
qmllint=/usr/lib/qt6/bin/qmllint
qt_qml="$(/usr/lib/qt6/bin/qtpaths6 --query QT_INSTALL_QML 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/qml)"

[[ -x "$qmllint" ]] || { echo "lint-qml: $qmllint is missing (qt6-declarative-dev-tools)" >&2; exit 1; }
[[ -f "$build/qml/Tarn/Ui/qmldir" ]] || { echo "lint-qml: build the tarn_ui target first ($build/qml/Tarn/Ui/qmldir is missing)" >&2; exit 1; }

mapfile -t files < <(find "$root/src" -name '*.qml' | sort)
resources=()
for qrc in "$build"/src/ui/.rcc/*.qrc; do
    resources+=(--resource "$qrc")
done

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
(cd "$root/src/ui" && "$qmllint" -I "$build/qml" -I "$qt_qml" "${resources[@]}" "${files[@]}") >"$report" 2>&1 || status=$?
cat "$report"
warnings=$(grep -c '^Warning' "$report" || true)
echo "lint-qml: ${#files[@]} files, $warnings warnings"
if [[ $status -ne 0 || $warnings -ne 0 ]]; then
    exit 1
fi
