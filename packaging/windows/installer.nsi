; The gridlark installer for Windows: a per-user install (no administrator rights) into
; %LOCALAPPDATA%\Programs\gridlark with a Start-menu shortcut, an "Apps & features" entry and an
; uninstaller. Built by makensis from `make windows`:
;   makensis -DVERSION=x.y.z -DSOURCE=<folder with gridlark.exe, WebView2Loader.dll, gridlark.ico>
;            -DOUTFILE=<setup.exe> installer.nsi
;
; Command line: /S silent (nothing shown); /P passive (progress only, no questions, starts
; gridlark when done); /UPDATE (started by gridlark's updater: waits for the running program to
; end first); /ALLOWDOWNGRADE (install even over a newer version); /D=<folder> the install
; folder (last, unquoted). Without /D a reinstall goes where gridlark is installed already.
;
; A copy of gridlark running from the install folder is asked to close (its window gets
; WM_CLOSE, as when the player closes it) and given CLOSE_WAIT_SECONDS to end; when it does
; not, the installer (or the uninstaller) stops before changing anything. An older version
; over a newer one is refused unless /ALLOWDOWNGRADE is given. Exit status: 0 done, 1 cancelled
; by the player, 3 gridlark stayed open, 4 a newer version is installed. Silent and passive
; runs ask no questions (a passive run that stops says why).
;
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
!include "WordFunc.nsh"
!include "WinMessages.nsh"
!include "Win\COM.nsh"
!include "Win\Propkey.nsh"

!define PRODUCT "gridlark"
!define IDENTIFIER "com.orlune.gridlark"
!define PUBLISHER "Orlune"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The class of the program's main window (host/windows/webview2_shell.cpp).
!define WINDOW_CLASS "gridlark.main"
; How long a running copy gets to close: the program runs the page's hide handlers (up to 3 s)
; before it ends. The tests build installers with a shorter wait.
!define /ifndef CLOSE_WAIT_SECONDS 15
!define /math CLOSE_WAIT_TENTHS ${CLOSE_WAIT_SECONDS} * 10
!define EXIT_PROGRAM_OPEN 3
!define EXIT_NEWER_INSTALLED 4
!define PROCESS_QUERY_LIMITED_INFORMATION 0x1000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; A reinstall goes where gridlark is installed (the folder may have been chosen with /D).
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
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
Var AskToClose   ; RunningCopies: 1 posts WM_CLOSE to each copy it finds
Var OpenCopies   ; RunningCopies: how many windows of copies from $INSTDIR it found
Var ProgramFree  ; CloseRunningCopies: 1 when no copy runs and the program file can be replaced
Var IdentityOf   ; FileIdentity: the path
Var Identity     ; FileIdentity: the file's identity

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
  ClearErrors
  ${GetOptions} $0 "/ALLOWDOWNGRADE" $1
  ${If} ${Errors}
    Call RefuseDowngrade
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; An older version does not replace a newer one by accident: versions compare by their numbers
; (0.10.0 is newer than 0.9.0); the same version reinstalls.
Function RefuseDowngrade
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 == ""
    Return
  ${EndIf}
  ${VersionCompare} "${VERSION}" "$0" $1
  ${If} $1 == 2
    MessageBox MB_OK|MB_ICONEXCLAMATION "gridlark $0 is installed, which is newer than this installer's ${VERSION}. Nothing was changed.$\r$\n$\r$\nTo install ${VERSION} anyway, run the installer with /ALLOWDOWNGRADE." /SD IDOK
    SetErrorLevel ${EXIT_NEWER_INSTALLED}
    Quit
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

; Closing the copies of gridlark that run from $INSTDIR, for the installer and the uninstaller
; (un.): a copy is recognised by its window's class and its process's program file, compared by
; file identity (volume and file index), so that another spelling of the same path matches and
; a gridlark installed elsewhere is left alone.
!macro RUNNING_COPY_FUNCTIONS un

; The file $IdentityOf names as "<volume>:<index high>:<index low>" in $Identity, or "" when it
; cannot be opened.
Function ${un}FileIdentity
  System::Store S
  StrCpy $Identity ""
  ; No access asked for and every sharing mode: a running program's file opens so.
  StrCpy $0 $IdentityOf
  System::Call 'kernel32::CreateFileW(w r0, i 0, i 7, p 0, i 3, i 0, p 0) p .r1'
  ${If} $1 P<> -1
  ${AndIf} $1 P<> 0
    System::Alloc 52
    Pop $2
    System::Call 'kernel32::GetFileInformationByHandle(p r1, p r2) i .r3'
    ${If} $3 <> 0
      ; BY_HANDLE_FILE_INFORMATION: the volume's serial at byte 28, the file index at 44.
      System::Call '*$2(i, i, i, i, i, i, i, i .r4, i, i, i, i .r5, i .r6)'
      StrCpy $Identity "$4:$5:$6"
    ${EndIf}
    System::Free $2
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  System::Store L
FunctionEnd

; Counts the windows of class WINDOW_CLASS whose process runs $INSTDIR\gridlark.exe into
; $OpenCopies, and posts each WM_CLOSE when $AskToClose is 1.
Function ${un}RunningCopies
  System::Store S
  StrCpy $OpenCopies 0
  StrCpy $IdentityOf "$INSTDIR\gridlark.exe"
  Call ${un}FileIdentity
  StrCpy $0 $Identity
  ${If} $0 != ""
    FindWindow $1 "${WINDOW_CLASS}" "" "" 0
    ${DoWhile} $1 <> 0
      ; The next window first: this one may be gone once asked to close.
      FindWindow $2 "${WINDOW_CLASS}" "" "" $1
      System::Call 'user32::GetWindowThreadProcessId(p r1, *i 0 r3)'
      System::Call 'kernel32::OpenProcess(i ${PROCESS_QUERY_LIMITED_INFORMATION}, i 0, i r3) p .r4'
      ${If} $4 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p r4, i 0, w .r5, *i ${NSIS_MAX_STRLEN}) i .r6'
        System::Call 'kernel32::CloseHandle(p r4)'
        ${If} $6 <> 0
          StrCpy $IdentityOf $5
          Call ${un}FileIdentity
          ${If} $Identity == $0
            IntOp $OpenCopies $OpenCopies + 1
            ${If} $AskToClose == 1
              System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      StrCpy $1 $2
    ${Loop}
  ${EndIf}
  System::Store L
FunctionEnd

; Asks the running copies to close, then waits up to CLOSE_WAIT_SECONDS until none is left and
; the program file opens for writing (which also catches a copy without a window yet).
; $ProgramFree: 1 when so.
Function ${un}CloseRunningCopies
  System::Store S
  StrCpy $AskToClose 1
  Call ${un}RunningCopies
  StrCpy $AskToClose 0
  StrCpy $0 0
  StrCpy $ProgramFree 0
  ${Do}
    Call ${un}RunningCopies
    ${If} $OpenCopies = 0
      ${IfNot} ${FileExists} "$INSTDIR\gridlark.exe"
        StrCpy $ProgramFree 1
        ${Break}
      ${EndIf}
      ClearErrors
      FileOpen $1 "$INSTDIR\gridlark.exe" a
      ${IfNot} ${Errors}
        FileClose $1
        StrCpy $ProgramFree 1
        ${Break}
      ${EndIf}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 > ${CLOSE_WAIT_TENTHS}
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  System::Store L
FunctionEnd

; Goes on once no copy runs from $INSTDIR; otherwise says so and ends with EXIT_PROGRAM_OPEN,
; before anything was changed. Only an interactive run offers to try again.
Function ${un}EnsureProgramClosed
  ${Do}
    Call ${un}CloseRunningCopies
    ${If} $ProgramFree == 1
      Return
    ${EndIf}
    DetailPrint "gridlark is open in $INSTDIR and did not close."
    ${If} $Passive == 1
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "gridlark is open and did not close.$\r$\n$\r$\nClose gridlark, then choose Retry. Cancel leaves everything as it was." /SD IDCANCEL IDRETRY retry
    ${Break}
    retry:
  ${Loop}
  ${If} $Passive == 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "gridlark is open and did not close, so nothing was changed.$\r$\n$\r$\nClose gridlark, then try again." /SD IDOK
  ${EndIf}
  SetErrorLevel ${EXIT_PROGRAM_OPEN}
  Quit
FunctionEnd

!macroend
!insertmacro RUNNING_COPY_FUNCTIONS ""
!insertmacro RUNNING_COPY_FUNCTIONS "un."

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

; The shortcut carries the program's AppUserModelID (the program sets the same for its
; process), so that Windows counts the running window as the shortcut's program: one taskbar
; button, pinning, notifications. Set through the shell link's property store; where that store
; does not keep it in the file (Wine's), the same property store block is written into the file.
Function SetShortcutAppId
  System::Store S
  StrCpy $9 ""  ; the id as the saved shortcut reports it
  !insertmacro ComHlpr_CreateInProcInstance ${CLSID_ShellLink} ${IID_IShellLink} r0 ""
  ${If} $0 P<> 0
    ${IUnknown::QueryInterface} $0 '("${IID_IPersistFile}",.r1)'
    ${IUnknown::QueryInterface} $0 '("${IID_IPropertyStore}",.r2)'
    ${If} $1 P<> 0
    ${AndIf} $2 P<> 0
      StrCpy $3 "${SHORTCUT}"
      ${IPersistFile::Load} $1 '(r3,${STGM_READWRITE}).r3'
      ${If} $3 = 0
        System::Call '*${SYSSTRUCT_PROPERTYKEY}(${PKEY_AppUserModel_ID})p.r4'
        System::Call '*(&w128 "${IDENTIFIER}")p.r5'
        System::Call '*(i ${VT_LPWSTR}, i 0, p r5, p 0)p.r6'
        ${IPropertyStore::SetValue} $2 '(r4,r6).r3'
        ${If} $3 = 0
          ${IPropertyStore::Commit} $2 '().r3'
        ${EndIf}
        ${If} $3 = 0
          StrCpy $3 "${SHORTCUT}"
          ${IPersistFile::Save} $1 '(r3,1).r3'
        ${EndIf}
        System::Call '*(i 0, i 0, p 0, p 0)p.r7'
        ${IPropertyStore::GetValue} $2 '(r4,r7).r3'
        ${If} $3 = 0
          System::Call '*$7(&i2 .r8)'
          ${If} $8 = ${VT_LPWSTR}
            System::Call '*$7(i, i, w .r9)'
          ${EndIf}
          System::Call 'ole32::PropVariantClear(p r7)'
        ${EndIf}
        System::Free $7
        System::Free $6
        System::Free $5
        System::Free $4
      ${EndIf}
    ${EndIf}
    !insertmacro ComHlpr_SafeRelease $2
    !insertmacro ComHlpr_SafeRelease $1
    ${IUnknown::Release} $0 ""
  ${EndIf}
  ${If} $9 != "${IDENTIFIER}"
    Call WriteShortcutAppIdBlock
  ${EndIf}
  System::Store L
FunctionEnd

!macro WRITE_DWORD handle value
  IntOp $R8 ${value} & 0xFFFF
  FileWriteWord ${handle} $R8
  IntOp $R8 ${value} >> 16
  IntOp $R8 $R8 & 0xFFFF
  FileWriteWord ${handle} $R8
!macroend

; Writes PKEY_AppUserModel_ID into the shortcut file as a property store block
; (0xA0000009, one "1SPS" storage of the property set {9F4C2855-...} holding property 5 as
; VT_LPWSTR) in front of the file's terminal block.
Function WriteShortcutAppIdBlock
  System::Store S
  StrLen $0 "${IDENTIFIER}"
  IntOp $1 $0 + 1    ; characters with the terminating null
  IntOp $2 $1 * 2    ; their bytes
  IntOp $3 $2 % 4    ; the value is padded to a multiple of 4 bytes
  ${If} $3 <> 0
    IntOp $3 4 - $3
  ${EndIf}
  IntOp $4 17 + $2   ; the value: size, id, reserved byte, type, padding, length, characters
  IntOp $4 $4 + $3
  IntOp $5 28 + $4   ; the storage: size, version, property set, the value, the values' end
  IntOp $6 12 + $5   ; the block: size, signature, the storage, the storages' end
  ClearErrors
  FileOpen $7 "${SHORTCUT}" a
  ${IfNot} ${Errors}
    FileSeek $7 -4 END
    FileReadWord $7 $8
    FileReadWord $7 $9
    ${If} $8 = 0
    ${AndIf} $9 = 0
      FileSeek $7 -4 END
      !insertmacro WRITE_DWORD $7 $6
      !insertmacro WRITE_DWORD $7 0xA0000009
      !insertmacro WRITE_DWORD $7 $5
      !insertmacro WRITE_DWORD $7 0x53505331
      ; {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}
      !insertmacro WRITE_DWORD $7 0x9F4C2855
      FileWriteWord $7 0x9F79
      FileWriteWord $7 0x4B39
      FileWriteByte $7 0xA8
      FileWriteByte $7 0xD0
      FileWriteByte $7 0xE1
      FileWriteByte $7 0xD4
      FileWriteByte $7 0x2D
      FileWriteByte $7 0xE1
      FileWriteByte $7 0xD5
      FileWriteByte $7 0xF3
      !insertmacro WRITE_DWORD $7 $4
      !insertmacro WRITE_DWORD $7 5
      FileWriteByte $7 0
      FileWriteWord $7 ${VT_LPWSTR}
      FileWriteWord $7 0
      !insertmacro WRITE_DWORD $7 $1
      FileWriteUTF16LE $7 "${IDENTIFIER}"
      FileWriteWord $7 0
      ${If} $3 <> 0
        FileWriteWord $7 0
      ${EndIf}
      !insertmacro WRITE_DWORD $7 0  ; no more values
      !insertmacro WRITE_DWORD $7 0  ; no more storages
      !insertmacro WRITE_DWORD $7 0  ; the terminal block
    ${EndIf}
    FileClose $7
  ${EndIf}
  System::Store L
FunctionEnd

Section "gridlark" Main
  SetShellVarContext current
  ${If} $Update == 1
    Call WaitForProgram
  ${EndIf}
  Call EnsureProgramClosed
  SetOutPath "$INSTDIR"
  File "${SOURCE}\gridlark.exe"
  File "${SOURCE}\WebView2Loader.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\gridlark.exe" "" "$INSTDIR\gridlark.exe" 0
  Call SetShortcutAppId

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
  Call un.EnsureProgramClosed
  Delete "$INSTDIR\gridlark.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${IfNot} ${Silent}
  ${AndIf} $DeleteProgress == ${BST_CHECKED}
    RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
  ${EndIf}
SectionEnd
