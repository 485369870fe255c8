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
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev brotli xvfb xauth openbox
  libsodium-dev libcurl4-openssl-dev minisign
  libsqlite3-dev libpq-dev postgresql
  libcpp-httplib-dev libssl-dev openssl
  clang libclang-rt-dev
  dpkg-dev desktop-file-utils appstream libgtk-3-bin x11-utils
  g++-mingw-w64-x86-64-posix mingw-w64 wine64 nsis autoconf automake libtool xdotool osslsigncode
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

# Debian's source packages, for the Windows build's libraries (scripts/windows-deps.sh
# cross-builds Brotli and libsodium from them).
src_list=/etc/apt/sources.list.d/gridlark-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  suites=$(. /etc/os-release && echo "$VERSION_CODENAME $VERSION_CODENAME-updates")
  # The same archive the machine's binary packages come from (not its security archive).
  archive=$(grep -ls debian-archive-keyring /etc/apt/sources.list.d/*.sources | xargs -r cat |
    awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' || true)
  if [ -z "$archive" ]; then
    archive=$(cat /etc/apt/sources.list 2>/dev/null |
      awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' || true)
  fi
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$archive" "$suites" | $sudo tee "$src_list" >/dev/null
  $sudo apt-get update -qq
fi

# npm packages of the page build and the browser tests, from the lock file.
# (npm comes with the machine's nodejs; Debian's separate npm would clash with it.)
cd "$(dirname "$0")/.."
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
