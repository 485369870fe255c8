#!/usr/bin/env bash
# The program started where the Microsoft Edge WebView2 Runtime is missing (Wine has none, and
# a copy without its loader DLL): "gridlark could not start" and the reason on the error output,
# a failure status, the message box (written to a file by the test hook instead of shown)
# offering the runtime's download page, and no process left behind.
# Usage: start-failure.test.sh <wine-run.sh> <prefix> <gridlark-test-hooks.exe> <WebView2Loader.dll>
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 loader=$4
work=$(mktemp -d /tmp/gridlark-start-failure-XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0 passes=0
check() {
  local what=$1
  shift
  if "$@"; then passes=$((passes + 1)); else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
windows_path() { echo "Z:$1" | tr '/' '\\'; }

for case in with-loader without-loader; do
  mkdir -p "$work/$case"
  cp "$program" "$work/$case/gridlark.exe"
  [ "$case" = with-loader ] && cp "$loader" "$work/$case/"
  status=0
  GRIDLARK_TEST_MESSAGE_BOX=$(windows_path "$work/$case/box.json") \
    bash "$wine_run" "$prefix" "$work/$case/gridlark.exe" >"$work/$case/out" 2>"$work/$case/err" || status=$?
  check "$case: failure status" test "$status" -ne 0
  check "$case: the reason on the error output" \
    grep -q "gridlark could not start: the Microsoft Edge WebView2 Runtime is not installed" "$work/$case/err"
  check "$case: the message box" test -s "$work/$case/box.json"
  check "$case: the box names the program and the runtime" \
    node -e '
      const box = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
      process.exit(box.title === "gridlark" && box.offerDownload === true &&
        box.text.startsWith("gridlark could not start: the Microsoft Edge WebView2 Runtime") &&
        box.text.includes("Open its download page now?") ? 0 : 1);' "$work/$case/box.json"
  WINEPREFIX=$(realpath -m "$prefix") /usr/lib/wine/wineserver -w 2>/dev/null || true
  check "$case: no process left" sh -c "! pgrep -f '$work/$case/[g]ridlark.exe' >/dev/null"
done
if [ "$failures" -ne 0 ]; then cat "$work"/*/err >&2; fi
echo "start failure: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
