#!/usr/bin/env bash
# The update end to end under Wine, in a prefix of its own. An older build (0.0.1) is installed
# per user by the installer; run from its install folder it asks the local platform test server
# for windows.json, downloads the newer installer, verifies its minisign signature and signed
# version, checks it is a PE32+ x86-64 program, starts it passively as an update and ends with
# status 0; the installer replaces the program, records the new version and starts it, and the
# new version removes the downloaded installer from the temporary folder. Tampered
# releases (another key's signature, an installer altered after signing, a document that offers
# only another bundle type, a signed file that is no program, a signature for another version)
# are refused: nothing runs and the installed program stays as it was. A copy in Program Files
# does not update itself.
#
# The installed programs are update-probe builds (the updater and the Windows back end of
# gridlark.exe without its WebView2 window, which cannot be shown here), packed by the same
# installer script as the real program.
#
# Usage: update.test.sh <wine-run.sh> <prefix> <probe.exe> <old probe.exe> <installer.nsi>
#          <build folder (WebView2Loader.dll, gridlark.ico)> <version> <platform-server>
set -euo pipefail
wine_run=$1 prefix=$(realpath -m "$2") probe=$3 old_probe=$4 nsi=$5 build=$6 version=$7 server=$8
here=$(cd "$(dirname "$0")" && pwd)

# First the server, serving a folder this test fills, and a virtual display for the installer's
# progress window (passive mode shows one): the script runs once more inside them.
if [ -z "${GRIDLARK_UPDATE_WORK:-}" ]; then
  work=$(mktemp -d /tmp/gridlark-update-test-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/root"
  status=0
  xvfb-run -a env GRIDLARK_UPDATE_WORK="$work" GRIDLARK_SERVER_ROOT="$work/root" \
    GRIDLARK_WINE_DISPLAY=1 bash "$here/with-platform-server.sh" "$server" bash "$0" "$@" ||
    status=$?
  exit "$status"
fi
work=$GRIDLARK_UPDATE_WORK root=$work/root
old_version=0.0.1

. "$(dirname "$0")/checks.sh"
windows_path() { echo "Z:$1" | tr '/' '\\'; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.orlune.gridlark'
value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

# The two installers, from the same script as the real one.
package() {  # package <program> <version> <setup.exe>
  local staging=$work/staging-$2
  mkdir -p "$staging"
  cp "$1" "$staging/gridlark.exe"
  cp "$build/WebView2Loader.dll" "$build/gridlark.ico" "$staging/"
  makensis -V1 -DVERSION="$2" -DSOURCE="$staging" -DOUTFILE="$3" "$nsi"
}
package "$old_probe" "$old_version" "$work/old-setup.exe"
setup=gridlark-$version-x86_64-setup.exe
package "$probe" "$version" "$work/$setup"

# The publisher's key and another one.
minisign -G -f -W -p "$work/good.pub" -s "$work/good.key" </dev/null >/dev/null
minisign -G -f -W -p "$work/other.pub" -s "$work/other.key" </dev/null >/dev/null
pubkey=$(sed -n 2p "$work/good.pub" | tr -d '\r\n')

# publish <file to serve> <key> <signed version> <platform key>: the file as files/<setup name>,
# its signature, and updates/gridlark/windows.json offering it (the layout release.sh writes).
publish() {
  local file=$1 signer=$2 signed=$3 platform=$4
  mkdir -p "$root/files" "$root/updates/gridlark"
  rm -f "$root/files/$setup" "$root/updates/gridlark/windows.json"
  cp "$file" "$root/files/$setup"
  minisign -S -s "$work/$signer.key" -t "version:$signed" -m "$root/files/$setup" \
    -x "$work/signature.minisig" </dev/null >/dev/null
  node -e '
    const [version, url, signature, platform] = process.argv.slice(1);
    const doc = {version, notes: "gridlark " + version, pub_date: "2026-01-01T00:00:00Z",
                 platforms: {[platform]: {url, signature}}};
    process.stdout.write(JSON.stringify(doc, null, 2) + "\n");' \
    "$version" "$GRIDLARK_TEST_SERVER/files/$setup" "$(base64 -w0 <"$work/signature.minisig")" \
    "$platform" >"$root/updates/gridlark/windows.json"
}

rm -rf "$prefix"
wine "$work/old-setup.exe" /S
settle
local_app=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n1)
app="$local_app/Programs/gridlark"
installed_version() { wine "$app/gridlark.exe" --version 2>/dev/null | tr -d '\r'; }
check "old version: installed" test "$(installed_version)" = "$old_version"
check "old version: recorded" test "$(value DisplayVersion)" = "$old_version"

started=$work/started.txt
# Runs the installed program's update; its output in $work/out.txt, status in $status. Wine's
# TLS now and then answers a process's first connection as invalid: a run that failed in
# transport, before any answer, is tried again.
update() {
  for _ in 1 2 3; do
    status=0
    GRIDLARK_TEST_PUBKEY=$pubkey GRIDLARK_TEST_STARTED=$(windows_path "$started") \
      wine "$app/gridlark.exe" update >"$work/out" 2>&1 || status=$?
    tr -d '\r' <"$work/out" >"$work/out.txt"
    settle
    grep -q 'the request failed: error 12152' "$work/out.txt" || break
  done
}

# A copy in Program Files (installed for all users) never updates itself, even with a genuine
# release on offer.
publish "$work/$setup" good "$version" windows-x86_64-nsis
shared="$prefix/drive_c/Program Files/gridlark"
mkdir -p "$shared"
cp "$old_probe" "$shared/gridlark.exe"
status=0
GRIDLARK_TEST_PUBKEY=$pubkey wine "$shared/gridlark.exe" update >"$work/out" 2>&1 || status=$?
check "for all users: no update" sh -c "test $status -eq 1 && grep -q 'does not update itself' '$work/out'"
settle
check "for all users: the copy is unchanged" cmp -s "$shared/gridlark.exe" "$old_probe"
rm -rf "$shared"

# Tampered releases: refused with the reason, nothing started, nothing changed.
printf 'not a program\n' >"$work/text.exe"
head -c 4096 /dev/urandom >"$work/tail"
cat "$work/$setup" "$work/tail" >"$work/altered.exe"
while IFS='|' read -r name file signer signed platform reason; do
  if [ "$file" = altered ]; then
    # Signed as published, then changed on the server: its size and hash no longer match.
    publish "$work/$setup" "$signer" "$signed" "$platform"
    cp "$work/altered.exe" "$root/files/$setup"
  else
    publish "$work/$file" "$signer" "$signed" "$platform"
  fi
  rm -f "$started"
  before=$failures
  update
  check "$name: refused" test "$status" -eq 1
  check "$name: the reason ($reason)" grep -qi -- "$reason" "$work/out.txt"
  check "$name: nothing started" test ! -e "$started"
  check "$name: the program is unchanged" cmp -s "$app/gridlark.exe" "$old_probe"
  check "$name: the version is unchanged" test "$(value DisplayVersion)" = "$old_version"
  [ "$failures" -eq "$before" ] || cat "$work/out.txt" >&2
done <<EOF
another key's signature|$setup|other|$version|windows-x86_64-nsis|made with another key
altered after signing|altered|good|$version|windows-x86_64-nsis|does not match the file
only another bundle type|$setup|good|$version|windows-x86_64-msi|check failed
no program|text.exe|good|$version|windows-x86_64-nsis|not a program for this system
signed for another version|$setup|good|9.9.9|windows-x86_64-nsis|signature is for version 9.9.9
EOF

# The genuine release: installed passively over the running copy, which ends with status 0.
publish "$work/$setup" good "$version" windows-x86_64-nsis
rm -f "$started"
update
check "update: offered" grep -q "update: $version offered" "$work/out.txt"
check "update: the program ended with status 0 for the installer" \
  sh -c "test $status -eq 0 && grep -q 'the installer runs' '$work/out.txt'"
check "update: the installed program reports the new version" test "$(installed_version)" = "$version"
check "update: the new version recorded" test "$(value DisplayVersion)" = "$version"
check "update: the installer started the new version when done" \
  test "$(tr -d '\r' <"$started" 2>/dev/null)" = "$version"
check "update: the same install folder, exactly its files" \
  test "$(cd "$app" && ls | sort | tr '\n' ' ')" = "WebView2Loader.dll gridlark.exe uninstall.exe "
check "update: the downloaded installer removed once the new version started" \
  test -z "$(find "$prefix/drive_c/users" -name 'gridlark-update-*' -print -quit)"
[ "$failures" -eq 0 ] || cat "$work/out.txt" >&2

echo "update: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
