#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own:
# - a silent install into a folder of the player's choice (/D), then a newer version over it
#   without /D goes to the same folder, exactly its files, with the Start-menu shortcut (which
#   carries the program's AppUserModelID) and the "Apps & features" entry;
# - a gridlark running from the install folder is asked to close and the install goes on once it
#   has; one that does not close makes the installer (and the uninstaller) stop with status 3,
#   changing nothing;
# - an older version over a newer one is refused (status 4) unless /ALLOWDOWNGRADE is given,
#   versions compared by their numbers; the same version reinstalls;
# - a silent uninstall removes exactly what was installed and keeps the player's progress folder.
# The running copies are running-copy.exe (a window of the program's class) copied over the
# installed gridlark.exe; Wine's null display driver lets them make windows without a display.
# Usage: installer.test.sh <wine-run.sh> <prefix> <installer.exe> <nsi> <staging folder> <version>
#          <running-copy.exe>
set -euo pipefail
wine_run=$1 prefix=$(realpath -m "$2") installer=$3 nsi=$4 staging=$5 version=$6 running_copy=$7
rm -rf "$prefix"
work=$(mktemp -d /tmp/gridlark-installer-test-XXXXXX)
trap 'touch "$work"/*.log.stop 2>/dev/null || true; rm -rf "$work"' EXIT
. "$(dirname "$0")/checks.sh"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.orlune.gridlark'
# The "Apps & features" entry as it is now (read_entry), and one of its values.
read_entry() { { wine reg query "$key" 2>/dev/null || true; } | tr -d '\r' >"$work/entry"; }
value() { awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }' "$work/entry"; }
windows_path() { echo "Z:$1" | tr '/' '\\'; }
files() { (cd "$1" && ls | sort | tr '\n' ' '); }

# An older version of the same program to upgrade from, and two small versions (a text file for
# a program) made with a short wait for running copies, for the version rules and the copies
# that do not close.
old_version=0.0.1
makensis -V1 -DVERSION=$old_version -DSOURCE="$staging" -DOUTFILE="$work/old-setup.exe" "$nsi"
for small in 0.9.0 0.10.0; do
  mkdir -p "$work/staging-$small"
  echo "gridlark $small" >"$work/staging-$small/gridlark.exe"
  cp "$staging/WebView2Loader.dll" "$staging/gridlark.ico" "$work/staging-$small/"
  makensis -V1 -DVERSION=$small -DSOURCE="$work/staging-$small" -DCLOSE_WAIT_SECONDS=2 \
    -DOUTFILE="$work/setup-$small.exe" "$nsi"
done

# start_copy <name> <program> <run as> [--ignore-close]: copies the stand-in to <program> (a path here)
# and starts it by <run as> (the same program: this path, which Wine spells Z:\..., or its
# Windows path), then waits for its window; it logs to $work/<name>.log.
start_copy() {
  local name=$1 program=$2 run_as=$3
  shift 3
  mkdir -p "$(dirname "$program")"
  cp "$running_copy" "$program"
  wine "$run_as" "$(windows_path "$work/$name.log")" "$@" >/dev/null 2>&1 &
  for _ in $(seq 300); do
    grep -q open "$work/$name.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAILED: the stand-in $name did not start" >&2
  return 1
}
# Ends the stand-ins named that are still there (settle would wait for them forever).
stop_copies() {
  for name; do touch "$work/$name.log.stop"; done
  wait
}
logged() { grep -qx "$2" "$work/$1.log" 2>/dev/null; }
# Waits (30 s at most) for the stand-in to log that it closed, for an uninstaller that runs on
# after its starter ended.
await_close() {
  for _ in $(seq 300); do
    logged "$1" closed && return 0
    sleep 0.1
  done
}

# A prefix whose windows need no display (Wine's null display driver, from its next start on).
# The installs below need no settling: wine returns when the installer has ended.
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
settle

# Installed into a folder of the player's choice.
wine "$work/old-setup.exe" /S '/D=C:\Games\gridlark'
local_app=$(find "$prefix/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n1)
roaming=$(dirname "$local_app")/Roaming
default_app="$local_app/Programs/gridlark"
app="$prefix/drive_c/Games/gridlark"
shortcut="$roaming/Microsoft/Windows/Start Menu/Programs/gridlark.lnk"
check "old version: program installed in the chosen folder" test -f "$app/gridlark.exe"
read_entry
check "old version: version recorded" test "$(value DisplayVersion)" = "$old_version"

# The player's progress, which no install or silent uninstall touches.
mkdir -p "$local_app/com.orlune.gridlark/EBWebView"
echo progress >"$local_app/com.orlune.gridlark/EBWebView/save"

# The upgrade while the old version is open (started by another spelling of its path) and a
# gridlark from another folder runs too: the installed one is asked to close, then replaced in
# place; the other one is left alone.
start_copy closing "$app/gridlark.exe" "$app/gridlark.exe"
start_copy elsewhere "$work/elsewhere/gridlark.exe" "$work/elsewhere/gridlark.exe"
status=0
wine "$installer" /S || status=$?
check "upgrade over a running copy: succeeds" test "$status" -eq 0
check "upgrade over a running copy: the copy was asked to close" logged closing closed
check "upgrade over a running copy: a gridlark from elsewhere left alone" \
  test "$(cat "$work/elsewhere.log")" = open
stop_copies closing elsewhere
check "upgrade: into the folder chosen before" cmp -s "$app/gridlark.exe" "$staging/gridlark.exe"
check "upgrade: no second copy in the default folder" test ! -e "$default_app"
read_entry
check "upgrade: version recorded" test "$(value DisplayVersion)" = "$version"
check "files: exactly the program, its loader and the uninstaller" \
  test "$(files "$app")" = "WebView2Loader.dll gridlark.exe uninstall.exe "
check "Start-menu shortcut" test -f "$shortcut"
check "Start-menu shortcut: the program's AppUserModelID" \
  test "$(node "$(dirname "$0")/shortcut-app-id.mjs" "$shortcut")" = com.orlune.gridlark
check "entry: display name" test "$(value DisplayName)" = "gridlark"
check "entry: publisher" test -n "$(value Publisher)"
check "entry: icon" test -n "$(value DisplayIcon)"
check "entry: size" test -n "$(value EstimatedSize)"
check "entry: install folder" test "$(value InstallLocation)" = 'C:\Games\gridlark'
check "entry: uninstall command" test -n "$(value UninstallString)"
check "entry: quiet uninstall command" sh -c "echo '$(value QuietUninstallString)' | grep -q '/S'"

# Versions: <installer> <options> | expected status | the version recorded after it.
while IFS='|' read -r name setup options expected recorded; do
  status=0
  # shellcheck disable=SC2086
  wine "$work/setup-$setup.exe" /S $options || status=$?
  check "$name: status $expected" test "$status" -eq "$expected"
  read_entry
  check "$name: $recorded recorded" test "$(value DisplayVersion)" = "$recorded"
  check "$name: the program of $recorded" test "$(cat "$app/gridlark.exe")" = "gridlark $recorded"
done <<EOF
0.10.0 over $version (newer by its numbers)|0.10.0||0|0.10.0
0.9.0 over 0.10.0|0.9.0||4|0.10.0
0.9.0 over 0.10.0 with /ALLOWDOWNGRADE|0.9.0|/ALLOWDOWNGRADE|0|0.9.0
0.9.0 again|0.9.0||0|0.9.0
EOF

# A copy that does not close: the installer and the uninstaller stop and change nothing.
start_copy stubborn "$app/gridlark.exe" 'C:\Games\gridlark\gridlark.exe' --ignore-close
before=$(files "$app")
cp "$app/uninstall.exe" "$work/uninstall-before.exe"
status=0
wine "$work/setup-0.10.0.exe" /S || status=$?
check "install over a copy that stays open: status 3" test "$status" -eq 3
check "install over a copy that stays open: it was asked to close" logged stubborn "close ignored"
check "install over a copy that stays open: the program untouched" cmp -s "$app/gridlark.exe" "$running_copy"
check "install over a copy that stays open: the uninstaller untouched" \
  cmp -s "$app/uninstall.exe" "$work/uninstall-before.exe"
read_entry
check "install over a copy that stays open: the version untouched" test "$(value DisplayVersion)" = 0.9.0
status=0
wine "$app/uninstall.exe" /S '_?=C:\Games\gridlark' || status=$?
check "uninstall of a copy that stays open: status 3" test "$status" -eq 3
check "uninstall of a copy that stays open: the files untouched" test "$(files "$app")" = "$before"
read_entry
check "uninstall of a copy that stays open: the entry untouched" test "$(value DisplayVersion)" = 0.9.0
check "uninstall of a copy that stays open: the shortcut untouched" test -f "$shortcut"
stop_copies stubborn

# The uninstall while gridlark is open: it is asked to close, then everything goes.
start_copy closing-uninstall "$app/gridlark.exe" 'C:\Games\gridlark\gridlark.exe'
wine "$app/uninstall.exe" /S
await_close closing-uninstall
stop_copies closing-uninstall
settle
sleep 1
settle
check "uninstall: the running copy was asked to close" logged closing-uninstall closed
check "uninstall: the install folder is gone" test ! -e "$app"
check "uninstall: the shortcut is gone" test ! -e "$shortcut"
read_entry
check "uninstall: the entry is gone" test -z "$(value DisplayName)"
check "uninstall: the progress is kept" test "$(cat "$local_app/com.orlune.gridlark/EBWebView/save")" = progress

settle  # the registry reads above started Wine again; the prefix is left at rest
echo "installer: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
