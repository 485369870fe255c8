# Shared by the Windows shell tests (sourced): counted checks, and Wine in the test's prefix.
# Needs `wine_run` (wine-run.sh) and `prefix` set by the caller.
failures=0 passes=0
check() {  # check <description> <command...>
  local what=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
wine() { bash "$wine_run" "$prefix" "$@"; }
settle() { WINEPREFIX="$prefix" /usr/lib/wine/wineserver -w 2>/dev/null || WINEPREFIX="$prefix" wineserver -w || true; }
