#!/usr/bin/env bash
# Signs the Linux program and the Windows installer with the publisher's minisign secret key and
# writes the update server's folder: updates/gridlark/linux.json ("linux-x86_64-bin") and
# updates/gridlark/windows.json ("windows-x86_64-nsis"), the artifacts under files/ with their
# signatures. Before it finishes it verifies every artifact with the public key built into the
# programs; a release those programs would refuse is not written.
#
# Usage: release.sh <secret key file> <out folder> <native build> <windows build> [base address]
# The base address (where the server is reached) defaults to the builds' GRIDLARK_SERVER_URL.
#
# With an Authenticode code-signing certificate (SIGN_CERT in the environment; the other settings
# are described in sign-windows-file.sh), gridlark.exe, the uninstaller and the installer are
# signed with it first: the installer is made again around a signed copy of gridlark.exe, and
# that installer is the one published. Without one, the Windows files are published unsigned.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: release.sh <secret key file> <out folder> <native build> <windows build> [base address]" >&2
  exit 2
fi
key=$1 out=$2 native=$3 windows=$4 base=${5:-}

cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null | head -n1; }
die() { echo "release: $*" >&2; exit 1; }

[ -f "$key" ] || die "no secret key file at $key (give its path: make release KEY=...)"
version=$(sed -n 's/^project(gridlark VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
linux_program="$native/gridlark"
installer="$windows/gridlark-$version-x86_64-setup.exe"
[ -x "$linux_program" ] || die "no Linux program at $linux_program (make build)"
[ -f "$installer" ] || die "no Windows installer at $installer (make windows)"

# The key both programs carry: a key line, a key file's text, or Base64 of the key file.
pubkey=$(cache_value "$native" GRIDLARK_UPDATE_PUBKEY)
[ -n "$pubkey" ] || die "the programs carry no update public key: build them with -DGRIDLARK_UPDATE_PUBKEY=..."
[ "$pubkey" = "$(cache_value "$windows" GRIDLARK_UPDATE_PUBKEY)" ] ||
  die "the Linux and Windows builds carry different update public keys"
key_line=$pubkey
if decoded=$(printf '%s' "$pubkey" | base64 -d 2>/dev/null) && [[ $decoded == *"untrusted comment"* ]]; then
  key_line=$decoded
fi
key_line=$(printf '%s\n' "$key_line" | grep -v '^untrusted comment' | grep -v '^$' | tail -n1)
[ -n "$base" ] || base=$(cache_value "$native" GRIDLARK_SERVER_URL)
base=${base%/}

# A password-protected key: the password is asked once (read from standard input when that is
# not a terminal) and given to each signing.
encrypted=false
kdf=$(sed -n 2p "$key" | base64 -d 2>/dev/null | head -c 4 | tail -c 2 | od -An -c | tr -d ' ') || true
[ -n "$kdf" ] || die "$key is not a minisign secret key"
if [ "$kdf" != '\0\0' ]; then
  encrypted=true
  if [ -t 0 ]; then
    IFS= read -rs -p "Password for $key: " password
    echo >&2
  else
    IFS= read -r password || true
  fi
fi
sign() {  # sign <file>: <file>.minisig with the trusted comment version:<version>
  if $encrypted; then
    printf '%s\n' "$password" | minisign -S -s "$key" -t "version:$version" -m "$1" -x "$1.minisig" >/dev/null 2>&1
  else
    minisign -S -s "$key" -t "version:$version" -m "$1" -x "$1.minisig" </dev/null >/dev/null 2>&1
  fi || die "$(basename -- "$1") could not be signed: a wrong password, or $key is no minisign secret key"
}

# Everything is written into a new folder beside the destination and moved into place only when
# every artifact verified: a refused release leaves no half-written folder, and an earlier one
# there stays as it was.
parent=$(dirname -- "$out")
mkdir -p -- "$parent"
stage=$(mktemp -d "$parent/.release-XXXXXX")
windows_stage=
trap 'rm -rf -- "$stage" ${windows_stage:+"$windows_stage"}' EXIT

# Authenticode: the program, its loader and icon copied into a folder of their own (the build's
# files stay as built), the program signed there, and the installer made from that folder with
# the same definitions as the build's, plus SIGN_COMMAND, with which makensis signs the
# uninstaller before packing it and the installer once written.
if [ -n "${SIGN_CERT:-}" ]; then
  signer=$(realpath -- "$(dirname "$0")/sign-windows-file.sh")
  nsi=$(realpath -- "$(dirname "$0")/../packaging/windows/installer.nsi")
  windows_stage=$(mktemp -d "$parent/.release-windows-XXXXXX")
  for file in gridlark.exe WebView2Loader.dll gridlark.ico; do
    [ -f "$windows/$file" ] || die "no $file in $windows to sign and package (make windows)"
    cp -- "$windows/$file" "$windows_stage/"
  done
  bash "$signer" "$windows_stage/gridlark.exe" || die "gridlark.exe could not be signed"
  signed_installer="$windows_stage/$(basename -- "$installer")"
  if ! log=$(makensis -V2 -DVERSION="$version" -DSOURCE="$windows_stage" -DOUTFILE="$signed_installer" \
    -DSIGN_COMMAND="bash \"$signer\"" "$nsi" 2>&1 </dev/null); then
    printf '%s\n' "$log" >&2
    die "the signed installer could not be made"
  fi
  installer=$signed_installer
  echo "release: gridlark.exe, the uninstaller and the installer signed with $SIGN_CERT"
else
  echo "release: no code-signing certificate given: the Windows files are not signed"
fi
mkdir -p "$stage/files" "$stage/updates/gridlark"
publish() {  # publish <artifact> <name> <platform key> <document>
  local artifact=$1 name=$2 platform=$3 document=$4
  cp -- "$artifact" "$stage/files/$name"
  sign "$stage/files/$name"
  minisign -V -q -P "$key_line" -m "$stage/files/$name" -x "$stage/files/$name.minisig" 2>/dev/null ||
    die "$name does not verify with the programs' public key: is $key its secret half?"
  grep -q "^trusted comment: version:$version\$" "$stage/files/$name.minisig" || die "$name: signed version"
  node -e '
    const [version, url, signature, platform] = process.argv.slice(1);
    const doc = {version, notes: `gridlark ${version}`, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
                 platforms: {[platform]: {url, signature}}};
    process.stdout.write(JSON.stringify(doc, null, 2) + "\n");' \
    "$version" "$base/files/$name" "$(base64 -w0 <"$stage/files/$name.minisig")" "$platform" \
    >"$stage/updates/gridlark/$document"
}
publish "$linux_program" "gridlark-$version-x86_64" linux-x86_64-bin linux.json
publish "$installer" "gridlark-$version-x86_64-setup.exe" windows-x86_64-nsis windows.json
chmod 755 "$stage"
if [ -e "$out" ]; then
  previous=$(mktemp -d "$parent/.release-old-XXXXXX")
  mv -- "$out" "$previous/"
  mv -- "$stage" "$out"
  rm -rf -- "$previous"
else
  mv -- "$stage" "$out"
fi
echo "release $version in $out: updates/gridlark/linux.json, updates/gridlark/windows.json, files/"
