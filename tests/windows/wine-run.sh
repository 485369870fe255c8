#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in the build's own prefix (made by
# wineboot on first use, under a lock so parallel tests share one), without a display and
# without Wine's debug output. Usage: wine-run.sh <prefix-folder> <program.exe> [args...]
set -euo pipefail
prefix=$(realpath -m "$1")
shift
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
export WINEPREFIX="$prefix" WINEDEBUG=${GRIDLARK_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# No display: Wine's GUI parts stay quiet; programs here make no windows. GRIDLARK_WINE_DISPLAY=1
# keeps the display (a virtual one from xvfb-run) for the installer's progress window.
if [ "${GRIDLARK_WINE_DISPLAY:-}" != 1 ]; then unset DISPLAY; fi
unset WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.booted" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
    [ -f "$prefix/system.reg" ] || { echo "wine-run: wineboot did not make $prefix" >&2; exit 1; }
    touch "$prefix/.booted"
  fi
) 9>"$prefix.lock"
exec "$wine" "$@"
