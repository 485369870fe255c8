#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: a silent install puts the program, the
# loader, the uninstaller, the Start-menu shortcut and the "Apps & features" entry in place;
# installing a newer version over an older one upgrades in place; a silent uninstall removes
# exactly what was installed and keeps the player's progress folder.
# Usage: installer.test.sh <wine-run.sh> <prefix> <installer.exe> <nsi> <staging folder> <version>
set -euo pipefail
wine_run=$1 prefix=$(realpath -m "$2") installer=$3 nsi=$4 staging=$5 version=$6
rm -rf "$prefix"
work=$(mktemp -d /tmp/gridlark-installer-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.orlune.gridlark'
value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }

# An older version of the same program to upgrade from.
old_version=0.0.1
makensis -V1 -DVERSION=$old_version -DSOURCE="$staging" -DOUTFILE="$work/old-setup.exe" "$nsi"

wine "$work/old-setup.exe" /S
settle
local_app=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n1)
roaming=$(dirname "$local_app")/Roaming
app="$local_app/Programs/gridlark"
check "old version: program installed" test -f "$app/gridlark.exe"
check "old version: version recorded" test "$(value DisplayVersion)" = "$old_version"

# The player's progress, which no install or silent uninstall touches.
mkdir -p "$local_app/com.orlune.gridlark/EBWebView"
echo progress >"$local_app/com.orlune.gridlark/EBWebView/save"

wine "$installer" /S
settle
check "upgrade: version recorded" test "$(value DisplayVersion)" = "$version"
check "upgrade: the new program" cmp -s "$app/gridlark.exe" "$staging/gridlark.exe"
check "files: exactly the program, its loader and the uninstaller" \
  test "$(cd "$app" && ls | sort | tr '\n' ' ')" = "WebView2Loader.dll gridlark.exe uninstall.exe "
check "Start-menu shortcut" test -f "$roaming/Microsoft/Windows/Start Menu/Programs/gridlark.lnk"
check "entry: display name" test "$(value DisplayName)" = "gridlark"
check "entry: publisher" test -n "$(value Publisher)"
check "entry: icon" test -n "$(value DisplayIcon)"
check "entry: size" test -n "$(value EstimatedSize)"
check "entry: uninstall command" test -n "$(value UninstallString)"
check "entry: quiet uninstall command" sh -c "echo '$(value QuietUninstallString)' | grep -q '/S'"

wine "$app/uninstall.exe" /S
settle
sleep 1
settle
check "uninstall: the install folder is gone" test ! -e "$app"
check "uninstall: the shortcut is gone" test ! -e "$roaming/Microsoft/Windows/Start Menu/Programs/gridlark.lnk"
check "uninstall: the entry is gone" test -z "$(value DisplayName)"
check "uninstall: the progress is kept" test "$(cat "$local_app/com.orlune.gridlark/EBWebView/save")" = progress

echo "installer: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
