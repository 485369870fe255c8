#!/usr/bin/env bash
# Removes what `make install` put under DESTDIR + PREFIX: the files that the same build
# installs, listed by installing it once more into a scratch folder. Folders stay, as does
# anything else in them.
#
# Usage: scripts/uninstall.sh BUILD_DIR PREFIX [DESTDIR]
set -euo pipefail
build=$1
prefix=$2
destdir=${3:-}
case "$prefix" in
  /*) ;;
  *) echo "uninstall: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;;
esac
if [ ! -f "$build/cmake_install.cmake" ]; then
  echo "uninstall: no build in $build to list the installed files from" >&2
  exit 2
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch" cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$scratch" && find . ! -type d) | while IFS= read -r file; do
  target="$destdir${file#.}"
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f -- "$target"
    echo "removed $target"
  fi
done
