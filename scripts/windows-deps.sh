#!/usr/bin/env bash
# The Windows build's libraries, made once into build/windows-deps (kept until `make clean`):
#  - Brotli and libsodium cross-built with MinGW-w64 from Debian's source packages, the same
#    versions the Linux program links, as static libraries: gridlark.exe needs no DLL of
#    either, and no prebuilt third-party binary enters the program;
#  - the WebView2 SDK (headers and the x64 WebView2Loader.dll) restored from NuGet with dotnet.
# Usage: scripts/windows-deps.sh <out-folder>
set -euo pipefail

out=$(realpath -m "${1:-build/windows-deps}")
repo=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
jobs=${JOBS:-2}
webview2_version=1.0.2903.40
mkdir -p "$out/src" "$out/prefix"
prefix="$out/prefix"

# Debian's source of a package, unpacked once into src/<name>.
source_of() {
  local name=$1
  if [ ! -d "$out/src/$name" ]; then
    (cd "$out/src" && apt-get source -qq "$name" >/dev/null 2>&1) || {
      echo "windows-deps: apt-get source $name failed (is a deb-src entry set? scripts/setup.sh adds one)" >&2
      exit 1
    }
    local dir
    dir=$(find "$out/src" -maxdepth 1 -type d -name "$name-*" | head -n1)
    mv "$dir" "$out/src/$name"
  fi
}

if [ ! -f "$prefix/lib/libbrotlidec-static.a" ]; then
  source_of brotli
  echo "windows-deps: building Brotli for Windows"
  cmake -S "$out/src/brotli" -B "$out/brotli-build" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBROTLI_DISABLE_TESTS=ON -Wno-dev -Wno-deprecated >/dev/null
  cmake --build "$out/brotli-build" -j "$jobs" --target brotlidec-static brotlienc-static >/dev/null
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$out/brotli-build"/libbrotli*-static.a "$prefix/lib/"
  cp -r "$out/src/brotli/c/include/brotli" "$prefix/include/"
fi

if [ ! -f "$prefix/lib/libsodium.a" ]; then
  source_of libsodium
  echo "windows-deps: building libsodium for Windows"
  # --enable-minimal keeps what minisign verification needs (Ed25519, BLAKE2b, Base64).
  # Debian's source is the project's tree without the generated configure script.
  (cd "$out/src/libsodium" &&
    { [ -x configure ] || ./autogen.sh -s >/dev/null 2>&1 || autoreconf -fi >/dev/null 2>&1; } &&
    ./configure -q --host=$host CC=$host-gcc-posix --prefix="$prefix" \
      --disable-shared --enable-static --enable-minimal --disable-ssp --disable-pie \
      >/dev/null &&
    make -s -j "$jobs" >/dev/null 2>&1 && make -s install >/dev/null)
fi

if [ ! -f "$out/webview2/include/WebView2.h" ]; then
  echo "windows-deps: restoring Microsoft.Web.WebView2 $webview2_version (NuGet)"
  mkdir -p "$out/restore"
  cat >"$out/restore/restore.csproj" <<XML
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net10.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$webview2_version" /></ItemGroup>
</Project>
XML
  # Without the SDK everything but the window builds: say so and go on.
  if DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
    dotnet restore "$out/restore/restore.csproj" --packages "$out/nuget" >"$out/restore/log" 2>&1; then
    package="$out/nuget/microsoft.web.webview2/$webview2_version/build/native"
    mkdir -p "$out/webview2/include" "$out/webview2/bin"
    cp "$package"/include/*.h "$out/webview2/include/"
    cp "$package/x64/WebView2Loader.dll" "$out/webview2/bin/"
  else
    echo "windows-deps: the WebView2 SDK could not be restored; the window is not built:" >&2
    cat "$out/restore/log" >&2
  fi
fi
