#!/usr/bin/env bash
# Signs the Linux program and the Windows installer with the publisher's minisign secret key and
# writes the update server's folder: updates/gridlark/linux.json ("linux-x86_64-bin") and
# updates/gridlark/windows.json ("windows-x86_64-nsis"), the artifacts under files/ with their
# signatures. Before it finishes it verifies every artifact with the public key built into the
# programs; a release those programs would refuse is not written.
#
# Usage: release.sh <secret key file> <out folder> <native build> <windows build> [base address]
# The base address (where the server is reached) defaults to the builds' GRIDLARK_SERVER_URL.
set -euo pipefail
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

mkdir -p "$out/files" "$out/updates/gridlark"
publish() {  # publish <artifact> <name> <platform key> <document>
  local artifact=$1 name=$2 platform=$3 document=$4
  cp -- "$artifact" "$out/files/$name"
  minisign -S -s "$key" -t "version:$version" -m "$out/files/$name" -x "$out/files/$name.minisig" >/dev/null
  minisign -V -q -P "$key_line" -m "$out/files/$name" -x "$out/files/$name.minisig" ||
    die "$name does not verify with the programs' public key: is $key its secret half?"
  grep -q "^trusted comment: version:$version\$" "$out/files/$name.minisig" || die "$name: signed version"
  node -e '
    const [version, url, signature, platform] = process.argv.slice(1);
    const doc = {version, notes: `gridlark ${version}`, pub_date: new Date().toISOString().replace(/\.\d+Z$/, "Z"),
                 platforms: {[platform]: {url, signature}}};
    process.stdout.write(JSON.stringify(doc, null, 2) + "\n");' \
    "$version" "$base/files/$name" "$(base64 -w0 <"$out/files/$name.minisig")" "$platform" \
    >"$out/updates/gridlark/$document"
}
publish "$linux_program" "gridlark-$version-x86_64" linux-x86_64-bin linux.json
publish "$installer" "gridlark-$version-x86_64-setup.exe" windows-x86_64-nsis windows.json
echo "release $version in $out: updates/gridlark/linux.json, updates/gridlark/windows.json, files/"
