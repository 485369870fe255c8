#!/usr/bin/env bash
# `make release` with an Authenticode code-signing certificate (scripts/release.sh and
# sign-windows-file.sh), with a throwaway certificate authority, code-signing certificate and
# timestamp server made here:
# - with a certificate, the published installer, the gridlark.exe it installs and the uninstaller
#   it writes (installed silently under Wine, in a prefix of its own) verify with
#   `osslsigncode verify` against that authority, timestamped; the build's own files stay
#   unsigned; the key's password is on no command line and in no output;
# - a file that is not signed, and a signed file with one byte changed, do not verify;
# - without a certificate, one line says so and the release is made with the files unsigned;
# - a release that cannot sign (a wrong password, no key, a timestamp server that does not
#   answer) writes nothing;
# - each form of certificate and password the settings take signs; a key that needs a password
#   nobody gave is refused at once, never asked for at the terminal.
# The release runs on stand-in builds (a CMakeCache.txt with the update key beside the built
# Windows files); the Linux program is a stand-in, as only the Windows files are signed.
#
# Usage: signed-release.test.sh <wine-run.sh> <prefix> <windows build folder> <version>
set -euo pipefail
wine_run=$1 prefix=$(realpath -m "$2") build=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
setup=gridlark-$version-x86_64-setup.exe
rm -rf "$prefix"
work=$(mktemp -d /tmp/gridlark-signed-release-XXXXXX)
tsa_pid=
# shellcheck disable=SC2086 # the servers' process ids
trap '[ -z "$tsa_pid" ] || kill $tsa_pid 2>/dev/null; rm -rf "$work"' EXIT
. "$here/checks.sh"
# Only the signing settings a case gives reach the scripts.
unset SIGN_CERT SIGN_KEY SIGN_PASSWORD SIGN_PASSWORD_FILE SIGN_TIMESTAMP
# Wine makes the prefix meanwhile (the install comes last).
wine cmd /c exit >/dev/null 2>&1 &
boot_pid=$!

# The throwaway authority, a code-signing certificate from it (as a password-protected PKCS#12
# file, and as a PEM chain with a password-protected key and with a plain one), and a
# time-stamping certificate for the stand-in timestamp server.
pki=$work/pki
mkdir -p "$pki"
password='correct horse battery'
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=gridlark test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
leaf() {  # leaf <name> <subject> <extendedKeyUsage>
  openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$2" -keyout "$pki/$1.key" \
    -out "$pki/$1.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=%s\n' \
    "$3" >"$pki/$1.ext"
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -sha256 -days 2 -extfile "$pki/$1.ext" -out "$pki/$1.pem" 2>/dev/null
}
leaf signer "gridlark test publisher" codeSigning
leaf tsa "gridlark test timestamps" critical,timeStamping
cat "$pki/signer.pem" "$pki/ca.pem" >"$pki/chain.pem"
openssl pkcs12 -export -inkey "$pki/signer.key" -in "$pki/signer.pem" -certfile "$pki/ca.pem" \
  -passout fd:3 -out "$pki/signer.p12" 3<<<"$password"
openssl pkey -in "$pki/signer.key" -aes256 -passout fd:3 -out "$pki/signer-locked.key" 3<<<"$password"
printf '%s\n' "$password" >"$pki/password"
printf 'wrong horse\n' >"$pki/wrong-password"

# The stand-in timestamp server, and one that fails its second query: in a release, the
# uninstaller's (after gridlark.exe's, before the installer's).
cat >"$pki/tsa.cnf" <<'EOF'
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = ./tsa-serial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
echo 01 >"$pki/tsa-serial"
node "$here/timestamp-server.mjs" "$pki" >"$work/tsa-port" &
tsa_pid=$!
node "$here/timestamp-server.mjs" "$pki" 2 >"$work/tsa-blip-port" &
tsa_pid="$tsa_pid $!"
for _ in $(seq 100); do [ -s "$work/tsa-port" ] && [ -s "$work/tsa-blip-port" ] && break; sleep 0.1; done
timestamp_url="http://127.0.0.1:$(head -n1 "$work/tsa-port")/"
timestamp_blip_url="http://127.0.0.1:$(head -n1 "$work/tsa-blip-port")/"

# osslsigncode through a stand-in that records its arguments (for the password check).
real_osslsigncode=$(command -v osslsigncode)
mkdir -p "$work/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' "$work/osslsigncode-args" \
  "$real_osslsigncode" >"$work/bin/osslsigncode"
chmod +x "$work/bin/osslsigncode"
export PATH="$work/bin:$PATH"

# The stand-in builds: the real Windows files, the update key in both caches.
minisign -G -f -W -p "$work/minisign.pub" -s "$work/minisign.key" </dev/null >/dev/null
pubkey=$(sed -n 2p "$work/minisign.pub" | tr -d '\r\n')
native=$work/native windows=$work/windows
mkdir -p "$native" "$windows"
for folder in "$native" "$windows"; do
  printf 'GRIDLARK_SERVER_URL:STRING=https://updates.example\nGRIDLARK_UPDATE_PUBKEY:STRING=%s\n' \
    "$pubkey" >"$folder/CMakeCache.txt"
done
cp /bin/true "$native/gridlark"
cp "$build/gridlark.exe" "$build/WebView2Loader.dll" "$build/gridlark.ico" "$build/$setup" "$windows/"

release() {  # release <out> [NAME=value ...]: release.sh's status; its output in <out>.log
  local out=$1
  shift
  env "$@" bash "$repo/scripts/release.sh" "$work/minisign.key" "$out" "$native" "$windows" \
    </dev/null >"$out.log" 2>&1
}
verifies() {  # verifies <file>: signed, by the throwaway authority's certificate, untouched
  osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" -in "$1" >"$work/verify.log" 2>&1
}
refused() { ! verifies "$1"; }
timestamped() { verifies "$1" && grep -q 'Timestamp Server Signature verification: ok' "$work/verify.log"; }
flip_byte() {  # flip_byte <file>: one bit changed in the middle, well inside the signed part
  local at=$(($(stat -c %s "$1") / 2)) byte
  byte=$(od -An -tu1 -j "$at" -N1 "$1" | tr -d ' ')
  printf "\\x$(printf %02x $((byte ^ 1)))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
absent() { ! grep -qF -- "$1" "$2"; }  # absent <text> <file>
tampered() {  # tampered <signed file>: a copy with one byte changed does not verify
  cp "$1" "$work/tampered.exe"
  flip_byte "$work/tampered.exe"
  refused "$work/tampered.exe"
}

# No certificate: the line, and the build's installer published as it is.
status=0
release "$work/unsigned" || status=$?
check "no certificate: the release is made" test "$status" -eq 0
check "no certificate: one line says so" grep -qx \
  'release: no code-signing certificate given: the Windows files are not signed' "$work/unsigned.log"
check "no certificate: the build's installer published" cmp -s "$windows/$setup" "$work/unsigned/files/$setup"
check "an unsigned installer does not verify" refused "$work/unsigned/files/$setup"
check "an unsigned program does not verify" refused "$windows/gridlark.exe"

# A certificate: PKCS#12, its password from a file, and a timestamp server.
status=0
release "$work/signed" SIGN_CERT="$pki/signer.p12" SIGN_PASSWORD_FILE="$pki/password" \
  SIGN_TIMESTAMP="$timestamp_url" || status=$?
check "certificate: the release is made" test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$work/signed.log" >&2
signed_setup=$work/signed/files/$setup
check "certificate: the installer verifies, timestamped" timestamped "$signed_setup"
check "certificate: its minisign signature is over the signed installer" \
  minisign -V -q -P "$pubkey" -m "$signed_setup" -x "$signed_setup.minisig"
check "certificate: the build's program stays as built" cmp -s "$build/gridlark.exe" "$windows/gridlark.exe"
check "certificate: the build's installer stays as built" cmp -s "$build/$setup" "$windows/$setup"
check "certificate: osslsigncode was run" test -s "$work/osslsigncode-args"
check "certificate: the password is on no command line" absent "$password" "$work/osslsigncode-args"
check "certificate: the password is in no output" absent "$password" "$work/signed.log"

# What the signed installer installs.
wait "$boot_pid" || true
wine "$signed_setup" /S
settle
app=$(find "$prefix/drive_c/users" -maxdepth 5 -type d -path '*/AppData/Local/Programs/gridlark' | head -n1)
check "installed: the program verifies, timestamped" timestamped "$app/gridlark.exe"
check "installed: the uninstaller verifies, timestamped" timestamped "$app/uninstall.exe"
for file in "$signed_setup" "$app/gridlark.exe" "$app/uninstall.exe"; do
  check "tampered: $(basename "$file") with one byte changed does not verify" tampered "$file"
done

# Settings that cannot sign: nothing written, and the reason shown.
while IFS='|' read -r what settings reason; do
  out=$work/refused-${what// /-}
  status=0
  # shellcheck disable=SC2086 # the settings are words
  release "$out" $settings || status=$?
  check "refused ($what): the release is not made" test "$status" -ne 0
  check "refused ($what): nothing written" test ! -e "$out"
  check "refused ($what): no half-written folder" \
    test -z "$(find "$work" -maxdepth 1 -name '.release*' -print -quit)"
  check "refused ($what): the reason" grep -q "$reason" "$out.log"
  grep -q "$reason" "$out.log" || cat "$out.log" >&2
done <<EOF
wrong password|SIGN_CERT=$pki/signer.p12 SIGN_PASSWORD_FILE=$pki/wrong-password|Wrong password
no password|SIGN_CERT=$pki/signer.p12|could not be signed
no certificate file|SIGN_CERT=$work/missing.p12|no certificate file at
a certificate without its key|SIGN_CERT=$pki/chain.pem|could not be signed
no key file|SIGN_CERT=$pki/chain.pem SIGN_KEY=$work/missing.key|no key file at
a timestamp server that does not answer|SIGN_CERT=$pki/signer.p12 SIGN_PASSWORD_FILE=$pki/password SIGN_TIMESTAMP=http://127.0.0.1:9/|could not be signed
a timestamp server down while the uninstaller is signed|SIGN_CERT=$pki/signer.p12 SIGN_PASSWORD_FILE=$pki/password SIGN_TIMESTAMP=$timestamp_blip_url|the signed installer could not be made
EOF

# Each form of the settings signs a program (sign-windows-file.sh on its own). The password from
# the environment is added apart: it has spaces.
while IFS='|' read -r what settings password_from; do
  cp "$build/gridlark.exe" "$work/program.exe"
  from_env=()
  if [ "$password_from" = env ]; then from_env=(SIGN_PASSWORD="$password"); fi
  # shellcheck disable=SC2086 # the settings are words
  check "signs ($what)" env "${from_env[@]}" $settings \
    bash "$repo/scripts/sign-windows-file.sh" "$work/program.exe"
  check "signs ($what): verifies" verifies "$work/program.exe"
done <<EOF
PKCS#12, password file|SIGN_CERT=$pki/signer.p12 SIGN_PASSWORD_FILE=$pki/password|file
PKCS#12, password from the environment|SIGN_CERT=$pki/signer.p12|env
PEM chain and a locked key, password from the environment|SIGN_CERT=$pki/chain.pem SIGN_KEY=$pki/signer-locked.key|env
PEM chain and a plain key|SIGN_CERT=$pki/chain.pem SIGN_KEY=$pki/signer.key|none
EOF
check "signs: the password is on no command line" absent "$password" "$work/osslsigncode-args"
# A locked key and no password, from a terminal: refused, not asked for (a prompt would wait
# here until `timeout` ends it).
cp "$build/gridlark.exe" "$work/program.exe"
status=0
SIGN_CERT=$pki/chain.pem SIGN_KEY=$pki/signer-locked.key timeout 30 script -qec \
  "bash '$repo/scripts/sign-windows-file.sh' '$work/program.exe'" /dev/null </dev/null \
  >"$work/terminal.log" 2>&1 || status=$?
check "no password at a terminal: refused at once" test "$status" -ne 0 -a "$status" -ne 124
check "no password at a terminal: the reason" grep -q "could not be signed" "$work/terminal.log"
check "no password at a terminal: the program stays unsigned" cmp -s "$build/gridlark.exe" "$work/program.exe"

echo "signed release: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
