; The setup program, ringflow-VERSION-setup.exe: installs ringflow for all users (in Program
; Files, elevated) or for the current user alone (in their own programs folder, unelevated),
; adds the Start menu shortcut, puts the screensaver where Screen Saver Settings finds it,
; registers the uninstaller in Settings > Apps, and on request makes ringflow the screensaver.
; The uninstaller takes away exactly that and puts the screensaver setting back.
;
; Built by windows/CMakeLists.txt (the `setup` target), which passes:
;   VERSION      x.y.z            PROGRAM      ringflow.exe    SCREENSAVER  ringflow.scr
;   ICON         ringflow.ico     LICENSE      LICENSE.txt     README       README.txt
;   PUBLISHER    the copyright holder, COPYRIGHT its line       OUTFILE      the setup to write
;
; Command line, besides NSIS's own /S (silent) and /D=DIR (the folder, last on the line):
;   /AllUsers, /CurrentUser   which install; the default is all users when elevated
;   /ScreenSaver              also make ringflow the current user's screensaver
; The uninstaller takes /S.
;
; Neither changes anything while ringflow.exe of the install or its ringflow.scr runs: each
; asks for it to be closed (Retry or Cancel), and when silent, or cancelled, ends with status
; 32 (ERROR_SHARING_VIOLATION), everything left as it was.

!ifndef VERSION | PROGRAM | SCREENSAVER | ICON | LICENSE | README | PUBLISHER | COPYRIGHT | OUTFILE
  !error "define VERSION, PROGRAM, SCREENSAVER, ICON, LICENSE, README, PUBLISHER, COPYRIGHT and OUTFILE"
!endif

; 64-bit: the programs are, and so is the Wine the tests run it under.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

Name "ringflow"
OutFile "${OUTFILE}"
BrandingText "ringflow ${VERSION}"

!define UNINSTALL_PARENT "Software\Microsoft\Windows\CurrentVersion\Uninstall"
!define UNINSTALL_KEY "${UNINSTALL_PARENT}\ringflow"
; The setup's own notes, in the install's hive (folders it made) and in the current user's
; (the screensaver setting it replaced). Both go with the uninstall.
!define STATE_KEY "Software\ringflow"
!define DESKTOP_KEY "Control Panel\Desktop"

; All users or the current user, as the user picks; a previous install's choice and folder
; come first.
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "ringflow"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "UninstallString"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\ringflow.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ringflow"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "ringflow"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "ringflow setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"
VIAddVersionKey "OriginalFilename" "ringflow-${VERSION}-setup.exe"

; Where the screensaver goes: System32 for all users, which every user's Screen Saver Settings
; lists; the install's folder for one user.
Var SaverDir

Function SetSaverDir
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $SaverDir $SYSDIR
  ${Else}
    StrCpy $SaverDir $INSTDIR
  ${EndIf}
FunctionEnd

Section "ringflow" SecProgram
  SectionIn RO
  Call SetSaverDir
  Call WaitNotRunning
  ; The highest of the folders above the install's that do not exist yet, for the uninstaller
  ; to take away again if they are empty then (a fresh account's own programs folder).
  StrCpy $0 $INSTDIR
  StrCpy $1 ""
  ${Do}
    ${GetParent} $0 $0
    ${If} $0 == ""
    ${OrIf} ${FileExists} "$0\*.*"
      ${Break}
    ${EndIf}
    StrCpy $1 $0
  ${Loop}
  ${If} $1 != ""
    WriteRegStr SHCTX "${STATE_KEY}" "MadeFolder" $1
  ${EndIf}

  SetOutPath $INSTDIR
  File "/oname=ringflow.exe" "${PROGRAM}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=README.txt" "${README}"
  SetOutPath $SaverDir
  File "/oname=ringflow.scr" "${SCREENSAVER}"
  SetOutPath $INSTDIR
  CreateShortcut "$SMPROGRAMS\ringflow.lnk" "$INSTDIR\ringflow.exe" "" "$INSTDIR\ringflow.exe" 0 \
      SW_SHOWNORMAL "" "One square glow whose colours shift, as a DOS-era animation drew it"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Settings > Apps. The same key each time, so that installing again replaces the entry. A
  ; fresh account may not have the key that holds these: it goes too if the setup made it.
  ClearErrors
  EnumRegKey $0 SHCTX "${UNINSTALL_PARENT}" 0
  ${If} ${Errors}
    WriteRegDWORD SHCTX "${STATE_KEY}" "MadeUninstallKey" 1
  ${EndIf}
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "ringflow"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ringflow.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Run in place (_?=), so that it leaves no copy of itself behind for a restart to remove.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB: what is in the folder, and the screensaver where it is elsewhere.
  ${GetSize} "$INSTDIR" "/S=0B /G=0" $2 $3 $4
  ${If} $SaverDir != $INSTDIR
    ${GetSize} "$SaverDir" "/M=ringflow.scr /S=0B /G=0" $3 $4 $5
    IntOp $2 $2 + $3
  ${EndIf}
  IntOp $2 $2 + 1023
  IntOp $2 $2 / 1024
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $2
SectionEnd

; Off unless chosen (or /ScreenSaver). The setting it replaces is kept, once: installing again
; keeps the one from before the first install.
Section /o "Make ringflow the screensaver" SecSaver
  GetFullPathName /SHORT $0 "$SaverDir\ringflow.scr"
  ClearErrors
  ReadRegStr $1 HKCU "${STATE_KEY}" "ScreenSaverSet"
  ${If} ${Errors}
    ClearErrors
    ReadRegStr $1 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${IfNot} ${Errors}
      WriteRegStr HKCU "${STATE_KEY}" "PreviousScreenSaver" $1
    ${EndIf}
    ClearErrors
    ReadRegStr $1 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
    ${IfNot} ${Errors}
      WriteRegStr HKCU "${STATE_KEY}" "PreviousScreenSaveActive" $1
    ${EndIf}
  ${EndIf}
  WriteRegStr HKCU "${STATE_KEY}" "ScreenSaverSet" $0
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $0
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
  Call NotifyScreenSaver
SectionEnd

; Tells the running desktop that the screensaver setting changed (SPI_SETSCREENSAVEACTIVE,
; sent to every window, the registry already written).
!macro NOTIFY_SCREENSAVER un
Function ${un}NotifyScreenSaver
  ReadRegStr $R0 HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
  ${If} $R0 == "1"
    StrCpy $R0 1
  ${Else}
    StrCpy $R0 0
  ${EndIf}
  System::Call 'user32::SystemParametersInfoW(i 17, i R0, p 0, i 2)'
FunctionEnd
!macroend
!insertmacro NOTIFY_SCREENSAVER ""
!insertmacro NOTIFY_SCREENSAVER "un."

; Sets $R0 to the path of a running ringflow.exe of $INSTDIR or ringflow.scr of $SaverDir
; (the first found), or to "" when neither runs. Paths are compared in their short form, as a
; program started by its short path (C:\PROGRA~1\...) shows that one.
!macro FIND_RUNNING un
Function ${un}FindRunning
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  StrCpy $R0 ""
  GetFullPathName /SHORT $R6 "$INSTDIR\ringflow.exe"
  GetFullPathName /SHORT $R7 "$SaverDir\ringflow.scr"
  ; Room for 4096 process ids; the system says how many bytes of them it wrote.
  System::Alloc 16384
  Pop $R1
  System::Call 'kernel32::K32EnumProcesses(p R1, i 16384, *i .R2) i .R3'
  ${If} $R3 != 0
    StrCpy $R3 0
    ${DoWhile} $R3 < $R2
      IntPtrOp $R4 $R1 + $R3
      System::Call '*$R4(i .R4)'
      ; PROCESS_QUERY_LIMITED_INFORMATION, which any user has on their own processes.
      System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R4) p .R4'
      ${If} $R4 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R5, *i ${NSIS_MAX_STRLEN}) i .s'
        System::Call 'kernel32::CloseHandle(p R4)'
        Pop $R4
        ${If} $R4 != 0
          GetFullPathName /SHORT $R4 $R5
          ${If} $R4 != ""
            ${If} $R4 == $R6
            ${OrIf} $R4 == $R7
              StrCpy $R0 $R5
              ${Break}
            ${EndIf}
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $R3 $R3 + 4
    ${Loop}
  ${EndIf}
  System::Free $R1
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

; Goes on only once neither program runs: asks for it to be closed, again while it runs;
; silent or cancelled, ends with 32 and nothing changed.
Function ${un}WaitNotRunning
  ${Do}
    Call ${un}FindRunning
    ${If} $R0 == ""
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "ringflow is running ($R0). Close it, then choose Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 32
    Quit
    retry:
  ${Loop}
FunctionEnd
!macroend
!insertmacro FIND_RUNNING ""
!insertmacro FIND_RUNNING "un."

Function .onInit
  ; /D=DIR sets the folder before this runs: keep it over the install mode's default.
  StrCpy $R9 $INSTDIR
  !insertmacro MULTIUSER_INIT
  ${If} $R9 != ""
    StrCpy $INSTDIR $R9
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/ScreenSaver" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecSaver} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

; The install this uninstaller belongs to is the one whose folder it is in: its hive, not a
; guess from the command line, says which.
Function un.onInit
  StrCpy $R9 $INSTDIR
  !insertmacro MULTIUSER_UNINIT
  StrCpy $INSTDIR $R9
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    Call un.MultiUser.InstallMode.CurrentUser
  ${ElseIf} $R1 == $INSTDIR
    Call un.MultiUser.InstallMode.AllUsers
    ${If} $MultiUser.InstallMode != "AllUsers"
      MessageBox MB_OK|MB_ICONSTOP "ringflow was installed for all users: removing it needs an administrator." /SD IDOK
      SetErrorLevel 740
      Quit
    ${EndIf}
  ${EndIf}
  StrCpy $INSTDIR $R9
FunctionEnd

Section "Uninstall"
  Call un.SetSaverDir
  Call un.WaitNotRunning

  ; The screensaver setting as it was, if it is still the one the setup made.
  ClearErrors
  ReadRegStr $0 HKCU "${STATE_KEY}" "ScreenSaverSet"
  ${IfNot} ${Errors}
    GetFullPathName /SHORT $1 "$SaverDir\ringflow.scr"
    ${If} $0 == $1
      ReadRegStr $2 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
      ${If} $2 == $0
        ClearErrors
        ReadRegStr $2 HKCU "${STATE_KEY}" "PreviousScreenSaver"
        ${If} ${Errors}
          DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
        ${Else}
          WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" $2
        ${EndIf}
        ClearErrors
        ReadRegStr $2 HKCU "${STATE_KEY}" "PreviousScreenSaveActive"
        ${If} ${Errors}
          DeleteRegValue HKCU "${DESKTOP_KEY}" "ScreenSaveActive"
        ${Else}
          WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" $2
        ${EndIf}
        Call un.NotifyScreenSaver
      ${EndIf}
      DeleteRegValue HKCU "${STATE_KEY}" "ScreenSaverSet"
      DeleteRegValue HKCU "${STATE_KEY}" "PreviousScreenSaver"
      DeleteRegValue HKCU "${STATE_KEY}" "PreviousScreenSaveActive"
    ${EndIf}
  ${EndIf}

  Delete /REBOOTOK "$SaverDir\ringflow.scr"
  Delete /REBOOTOK "$INSTDIR\ringflow.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$SMPROGRAMS\ringflow.lnk"

  ; The folder, then those above it that the setup made, each only if nothing else is in it:
  ; $R0 lists them, quoted, for the command prompt below.
  StrCpy $R0 '"$INSTDIR"'
  ClearErrors
  ReadRegStr $0 SHCTX "${STATE_KEY}" "MadeFolder"
  ${IfNot} ${Errors}
    StrCpy $1 $INSTDIR
    ${Do}
      ${GetParent} $1 $1
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      StrCpy $R0 '$R0 "$1"'
    ${LoopUntil} $1 == $0
    DeleteRegValue SHCTX "${STATE_KEY}" "MadeFolder"
  ${EndIf}

  ${If} $EXEDIR == $INSTDIR
    ; Run in place (_?=, as Settings > Apps starts it): this program cannot remove itself
    ; while it runs, so a hidden command script does once it has ended (trying each second,
    ; for a minute at most), then the folders, then itself. Nothing is left for a restart.
    StrCpy $1 "$INSTDIR\uninstall.exe"
    StrCpy $2 "$TEMP\ringflow-uninstall.cmd"
    FileOpen $3 $2 w
    FileWrite $3 '@echo off$\r$\nset n=0$\r$\n:retry$\r$\ndel /f /q "$1" 2>nul$\r$\n'
    FileWrite $3 'if not exist "$1" goto removed$\r$\nset /a n+=1$\r$\n'
    FileWrite $3 'if %n% geq 60 goto removed$\r$\nping -n 2 127.0.0.1 >nul$\r$\ngoto retry$\r$\n'
    FileWrite $3 ':removed$\r$\nfor %%d in ($R0) do rd %%d 2>nul$\r$\ndel "%~f0"$\r$\n'
    FileClose $3
    ; Without a console window (CREATE_NO_WINDOW), in the temporary folder.
    System::Call '*(&i104) p .r5'
    System::Call '*$5(i 104)'
    System::Call '*(&i24) p .r6'
    System::Call 'kernel32::CreateProcessW(p 0, w `"$SYSDIR\cmd.exe" /d /c ""$2""`, p 0, p 0, i 0, i 0x08000000, p 0, w "$TEMP", p r5, p r6) i .r7'
    ${If} $7 != 0
      System::Call '*$6(p .r8, p .r9)'
      System::Call 'kernel32::CloseHandle(p r8)'
      System::Call 'kernel32::CloseHandle(p r9)'
    ${EndIf}
    System::Free $5
    System::Free $6
  ${Else}
    ; Run from a copy in the temporary folder (uninstall.exe started by hand).
    Delete "$INSTDIR\uninstall.exe"
    RMDir /REBOOTOK "$INSTDIR"
    ${If} $0 != ""
      StrCpy $1 $INSTDIR
      ${Do}
        ${GetParent} $1 $1
        ${If} $1 == ""
          ${Break}
        ${EndIf}
        RMDir $1
      ${LoopUntil} $1 == $0
    ${EndIf}
  ${EndIf}

  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ReadRegDWORD $0 SHCTX "${STATE_KEY}" "MadeUninstallKey"
  ${If} $0 == 1
    DeleteRegKey /ifempty SHCTX "${UNINSTALL_PARENT}"
    DeleteRegValue SHCTX "${STATE_KEY}" "MadeUninstallKey"
  ${EndIf}
  DeleteRegKey /ifempty SHCTX "${STATE_KEY}"
  DeleteRegKey /ifempty HKCU "${STATE_KEY}"
SectionEnd

Function un.SetSaverDir
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy $SaverDir $SYSDIR
  ${Else}
    StrCpy $SaverDir $INSTDIR
  ${EndIf}
FunctionEnd
