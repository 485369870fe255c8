#!/usr/bin/env bash
# The Windows program's window under Wine, against the stand-in WebView2 runtime
# (webview2_stand_in/, a WebView2Loader.dll that records what the shell asks and plays a scenario
# of page and browser events): served files, release settings, navigation lock, new windows, the
# bridge, process failures, closing, sizing and COM manners. window_check.mjs runs the programs
# and checks their records.
# Usage: window.test.sh <wine-run.sh> <prefix> <gridlark-test-hooks.exe> <gridlark.exe> <stand-in WebView2Loader.dll>
set -euo pipefail
wine_run=$1 prefix=$2 hooks=$3 release=$4 stand_in=$5
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/gridlark-window-XXXXXX)
trap 'rm -rf "$work"' EXIT

# An address that reaches the system's browser (ShellExecute -> winebrowser -> one of these) is
# written to a file instead of opening a browser on this machine.
mkdir "$work/bin"
for browser in xdg-open firefox konqueror mozilla netscape galeon opera dillo; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/system-browser.txt"\n' "$work" >"$work/bin/$browser"
  chmod +x "$work/bin/$browser"
done
export PATH="$work/bin:$PATH"

# Wine makes no top-level window without a display: a virtual one, with room for the window at
# 144 dpi.
export GRIDLARK_WINE_DISPLAY=1
xvfb-run -a -s "-screen 0 2400x1800x24" \
  node "$here/window_check.mjs" "$wine_run" "$prefix" "$hooks" "$release" "$stand_in" "$work"
