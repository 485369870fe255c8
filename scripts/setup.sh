#!/usr/bin/env bash
# Installs what gridlark needs to build and test on a fresh Debian machine:
# one `apt-get update`, then one install of whatever is missing. Quiet and
# idempotent: a second run installs nothing.
set -euo pipefail

packages=(
  build-essential cmake g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  nodejs
  emscripten
  chromium
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev brotli xvfb xauth
  libsodium-dev libcurl4-openssl-dev minisign
  libsqlite3-dev
  libcpp-httplib-dev libssl-dev openssl
  clang libclang-rt-dev
  dpkg-dev desktop-file-utils appstream libgtk-3-bin x11-utils
  xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the page build and the browser tests, from the lock file.
# (npm comes with the machine's nodejs; Debian's separate npm would clash with it.)
cd "$(dirname "$0")/.."
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
