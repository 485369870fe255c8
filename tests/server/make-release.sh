#!/usr/bin/env bash
# Publishes a signed release for the local platform test server.
#
# Usage: make-release.sh <artifact> <version> <outdir> <server-base>
#
# In <outdir> (the server's --root folder) it leaves, in the layout scripts/release.sh
# publishes:
#   files/<artifact name>                 a copy of the artifact
#   files/<artifact name>.minisig         its signature, trusted comment "version:<version>"
#   updates/gridlark/linux.json           the release document offering it under
#                                         "linux-x86_64-bin"
# and beside them, where the server never serves them:
#   keys/minisign.key, keys/minisign.pub  a password-less key pair, made on first use
#                                         and reused by later releases in the same folder
#   pubkey.txt                            the public key line (the key the program must hold)
# and prints the public key line on standard output.
#
# Optional environment: RELEASE_NOTES (the document's notes), RELEASE_PLATFORM_KEY
# (default linux-x86_64-bin).
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: make-release.sh <artifact> <version> <outdir> <server-base>" >&2
  exit 2
fi
artifact=$1 version=$2 out=$3 base=${4%/}
name=$(basename -- "$artifact")
notes=${RELEASE_NOTES:-"Test release $version"}
platform_key=${RELEASE_PLATFORM_KEY:-linux-x86_64-bin}

if [ ! -f "$artifact" ]; then
  echo "make-release.sh: no such file: $artifact" >&2
  exit 2
fi
# The server serves only plain names, and the version goes into a signed comment line.
if ! [[ $name =~ ^[A-Za-z0-9_+-][A-Za-z0-9._+-]*$ && $name != *..* ]]; then
  echo "make-release.sh: the artifact's name must be plain: $name" >&2
  exit 2
fi
if ! [[ $version =~ ^[0-9A-Za-z.+-]+$ ]]; then
  echo "make-release.sh: not a version: $version" >&2
  exit 2
fi

mkdir -p "$out/keys" "$out/files" "$out/updates/gridlark"
key="$out/keys/minisign.key" pub="$out/keys/minisign.pub"
published="$out/files/$name"
if [ ! -f "$key" ] || [ ! -f "$pub" ]; then
  minisign -G -f -W -p "$pub" -s "$key" </dev/null >/dev/null
fi

if [ "$(realpath -- "$artifact")" != "$(realpath -m -- "$published")" ]; then
  cp -- "$artifact" "$published"
fi
minisign -S -s "$key" -t "version:$version" -m "$published" -x "$published.minisig" \
  </dev/null >/dev/null

signature=$(base64 -w0 <"$published.minisig")
pub_date=$(date -u +%Y-%m-%dT%H:%M:%SZ)
# node writes the JSON so every value is escaped properly.
node -e '
const [version, notes, pubDate, key, url, signature] = process.argv.slice(1);
const doc = {version, notes, pub_date: pubDate, platforms: {[key]: {url, signature}}};
process.stdout.write(JSON.stringify(doc, null, 2) + "\n");
' "$version" "$notes" "$pub_date" "$platform_key" "$base/files/$name" "$signature" \
  >"$out/updates/gridlark/linux.json"

sed -n 2p "$pub" | tr -d '\r\n' >"$out/pubkey.txt"
cat "$out/pubkey.txt"
echo
