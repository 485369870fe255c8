#!/usr/bin/env bash
# Signs one Windows program in place with the publisher's Authenticode code-signing certificate
# (osslsigncode, SHA-256): the signed copy is written beside the file and then takes its place, so
# a failed signing leaves the file as it was. release.sh signs gridlark.exe with it, and makensis
# runs it on the uninstaller and the installer it has just written (installer.nsi's SIGN_COMMAND).
#
# Usage: sign-windows-file.sh <file>
# Settings, from the environment:
#   SIGN_CERT           the certificate: a PKCS#12 file (.p12/.pfx) holding the key and the chain,
#                       or, with SIGN_KEY, a PEM or DER certificate file (the chain after the leaf)
#   SIGN_KEY            the private key (PEM or DER) of a SIGN_CERT that does not hold it
#   SIGN_PASSWORD_FILE  a file holding the key's password (its first line), or else
#   SIGN_PASSWORD       the password itself. Neither is ever put on a command line or printed;
#                       with neither, a key that needs a password is refused, never asked for.
#   SIGN_TIMESTAMP      an RFC 3161 timestamp server's address (optional): the signature then
#                       stays valid after the certificate expires. Signing fails when it is
#                       given and does not answer.
set -euo pipefail
die() { echo "sign-windows-file: $*" >&2; exit 1; }
[ $# -eq 1 ] || die "usage: sign-windows-file.sh <file>"
file=$1
[ -f "$file" ] || die "no file at $file"
[ -n "${SIGN_CERT:-}" ] || die "no code-signing certificate given (SIGN_CERT)"
[ -f "$SIGN_CERT" ] || die "no certificate file at $SIGN_CERT"
if [ -n "${SIGN_KEY:-}" ]; then
  [ -f "$SIGN_KEY" ] || die "no key file at $SIGN_KEY"
  identity=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
else
  identity=(-pkcs12 "$SIGN_CERT")
fi
timestamp=()
if [ -n "${SIGN_TIMESTAMP:-}" ]; then timestamp=(-ts "$SIGN_TIMESTAMP"); fi

# The password reaches osslsigncode as a file it reads: the given one, or standard input fed
# from the variable. Without one, standard input is empty and there is no terminal (setsid), so
# OpenSSL cannot stop to ask.
password=()
if [ -n "${SIGN_PASSWORD_FILE:-}" ]; then
  [ -r "$SIGN_PASSWORD_FILE" ] || die "cannot read the password file $SIGN_PASSWORD_FILE"
  password=(-readpass "$SIGN_PASSWORD_FILE")
elif [ -n "${SIGN_PASSWORD:-}" ]; then
  password=(-readpass /dev/stdin)
fi

# osslsigncode writes a new file only; beside the original, so that moving it there is one rename.
work=$(mktemp -d "$(dirname -- "$file")/.signing-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
signed="$work/$(basename -- "$file")"
sign() {
  setsid -w osslsigncode sign "${identity[@]}" "${password[@]}" -h sha256 -n gridlark \
    "${timestamp[@]}" -in "$file" -out "$signed"
}
status=0
if [ "${password[*]}" = "-readpass /dev/stdin" ]; then
  output=$(sign 2>&1 <<<"$SIGN_PASSWORD") || status=$?
else
  output=$(sign 2>&1 </dev/null) || status=$?
fi
if [ "$status" -ne 0 ] || [ ! -s "$signed" ]; then
  # osslsigncode's own words, without OpenSSL's error stack and its unanswered prompts.
  printf '%s\n' "$output" | grep -Ev '^$|^[0-9A-F]+:error:|pass phrase:|^Failed$' |
    sed 's/^/  osslsigncode: /' >&2 || true
  die "$(basename -- "$file") could not be signed with $SIGN_CERT (osslsigncode's words above)"
fi
chmod --reference="$file" -- "$signed"
mv -f -- "$signed" "$file"
