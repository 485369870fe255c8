; The gridlark installer for Windows: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\gridlark with a Start-menu shortcut, an "Apps & features" entry and an
; uninstaller. Built by makensis from `make windows`:
;   makensis -DVERSION=x.y.z -DSOURCE=<folder with gridlark.exe, WebView2Loader.dll, gridlark.ico>
;            -DOUTFILE=<setup.exe> installer.nsi
;
; Command line: /S silent (nothing shown); /P passive (progress only, no questions, starts
; gridlark when done); /UPDATE (started by gridlark's updater: waits for the running program to
; end first); /D=<folder> the install folder (last, unquoted).
; The uninstaller keeps the player's progress (%LOCALAPPDATA%\com.orlune.gridlark) unless the
; player ticks "Also delete my progress"; a silent uninstall always keeps it.

; A 64-bit installer: it runs where the program runs, and the updater accepts only PE32+
; x86-64 programs.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

; A signed release (scripts/release.sh) defines SIGN_COMMAND, a command that signs the file named
; after it in place with the publisher's code-signing certificate: the uninstaller is signed
; before it is packed, the installer once it is written; a failed signing fails the build.
!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
  !finalize '${SIGN_COMMAND} "%1"' = 0
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "gridlark"
!define IDENTIFIER "com.orlune.gridlark"
!define PUBLISHER "Orlune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${SOURCE}\gridlark.ico"
!define MUI_UNICON "${SOURCE}\gridlark.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\gridlark.exe"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.ProgressPage un.ProgressPageLeave
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Passive
Var Update
Var DeleteProgress
Var DeleteProgressBox

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The installed program must have ended before its files are replaced: the updater ends it
; right after starting this installer. Waits up to 30 s for the file to be free.
Function WaitForProgram
  ${IfNot} ${FileExists} "$INSTDIR\gridlark.exe"
    Return
  ${EndIf}
  StrCpy $R0 0
  ${Do}
    ClearErrors
    FileOpen $R1 "$INSTDIR\gridlark.exe" a
    ${IfNot} ${Errors}
      FileClose $R1
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 > 300
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd

; The Microsoft Edge WebView2 Runtime, for all users or this one.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 != ""
  ${AndIf} $0 != "0.0.0.0"
    Return
  ${EndIf}
  DetailPrint "gridlark needs the Microsoft Edge WebView2 Runtime: ${WEBVIEW2_PAGE}"
  ${If} $Passive != 1
    MessageBox MB_YESNO|MB_ICONINFORMATION "gridlark needs the Microsoft Edge WebView2 Runtime, which Windows 11 has and Windows 10 can get from Microsoft for free.$\r$\n$\r$\nOpen its download page now?" /SD IDNO IDNO done
    ExecShell "open" "${WEBVIEW2_PAGE}"
  ${EndIf}
  done:
FunctionEnd

Section "gridlark" Main
  SetShellVarContext current
  ${If} $Update == 1
    Call WaitForProgram
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${SOURCE}\gridlark.exe"
  File "${SOURCE}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\gridlark.exe" "" "$INSTDIR\gridlark.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\gridlark.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2
  ${If} $Passive == 1
    Exec '"$INSTDIR\gridlark.exe"'
  ${EndIf}
SectionEnd

Function un.ProgressPage
  ${If} ${Silent}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Uninstall gridlark" "gridlark will be removed from this computer."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "Your progress (saved games, records and settings) is kept, so that it is there again if you install gridlark later."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Also delete my progress"
  Pop $DeleteProgressBox
  ${NSD_Uncheck} $DeleteProgressBox
  nsDialogs::Show
FunctionEnd

Function un.ProgressPageLeave
  ${NSD_GetState} $DeleteProgressBox $DeleteProgress
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\gridlark.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${IfNot} ${Silent}
  ${AndIf} $DeleteProgress == ${BST_CHECKED}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
