#!/usr/bin/env bash
# Removes what `make install` put under DESTDIR + PREFIX: the files that the same build
# installs, listed by installing it once more into a scratch folder, then those of its folders
# below PREFIX that are left empty (deepest first). A folder holding anything else stays, with
# what it holds, and so does PREFIX itself.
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
if [ -d "$scratch$prefix" ]; then
  (cd "$scratch$prefix" && find . -mindepth 1 -type d) | sort -r | while IFS= read -r folder; do
    target="$destdir$prefix${folder#.}"
    if [ -d "$target" ] && [ ! -L "$target" ]; then
      rmdir -- "$target" 2>/dev/null || true
    fi
  done
fi
