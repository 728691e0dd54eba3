; velto's Windows installer (makensis, 64-bit Unicode stub).
;
;   makensis -DVERSION=0.1.0 -DEXE=velto.exe -DLOADER=WebView2Loader.dll
;            -DLOADER_LICENSE=LICENSE.txt -DICON=velto.ico -DOUTFILE=setup.exe velto.nsi
;
; Installs for the current user only, without asking for elevation, into
; %LOCALAPPDATA%\Programs\velto: velto.exe, WebView2's loader with its
; licence, a Start-menu shortcut, the uninstaller and an entry in the user's
; installed-apps list. Nothing runs elevated, so the finish page's "Run velto"
; starts it as the user who installed it. The WebView2 runtime is not
; brought along: velto uses the one installed on the system.
;
; Before files are replaced or removed, velto instances started from the
; install folder are asked to close (WM_CLOSE to their windows, as a user
; closing them); if one does not end in time, nothing is changed.
;
; Exit status: 0 done, 1 cancelled by the user, 2 stopped with a message
; (another setup running, folder not writable, velto still running), 3
; uninstalled, but files of velto's WebView2 profile were still in use and
; stay (the user is told which folder).
Unicode true
!pragma warning error all
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\velto"
; velto's WebView2 profile (its identifier's folder); velto keeps nothing
; of the user's there.
!define DATA_FOLDER "$LOCALAPPDATA\com.norvo.velto"
; Held while a setup or an uninstall runs: one at a time per session.
!define MUTEX "Local\velto-setup"
; How long running copies get to close.
!define CLOSE_WAIT_MS 10000
; How long the profile's files get to be let go: WebView2's browser
; processes end a moment after velto and hold the profile until then.
!define DATA_WAIT_MS 10000

Name "velto"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\velto"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "velto"
VIAddVersionKey "CompanyName" "norvo"
VIAddVersionKey "FileDescription" "velto setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright 2026 norvo"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION RunVelto
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Tells the user why the setup stops, then stops it (status 2). Silent
; runs skip the box.
!macro STOP text
  MessageBox MB_OK|MB_ICONSTOP "${text}" /SD IDOK
  SetErrorLevel 2
  Quit
!macroend

!macro SHARED_FUNCTIONS un
; The one-at-a-time lock; a second setup or uninstall is told and stops.
Function ${un}TakeSetupLock
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${MUTEX}") p .r0 ?e'
  Pop $1
  ${If} $1 = 183  ; ERROR_ALREADY_EXISTS
    !insertmacro STOP "Another velto setup or uninstall is running.$\r$\nWait until it has finished, then try again."
  ${EndIf}
FunctionEnd

; $R0 := a top-level window of class $R3 (after window $R0; 0 = from the
; first) whose process runs $INSTDIR\velto.exe, or 0; $R1 := its process id.
Function ${un}NextVeltoWindow
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p R0, w R3, p 0) p .R0'
    ${If} $R0 = 0
      Return
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p R0, *i .R1)'
    ; PROCESS_QUERY_LIMITED_INFORMATION
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i R1) p .R4'
    ${If} $R4 <> 0
      StrCpy $R5 ""
      System::Call 'kernel32::QueryFullProcessImageNameW(p R4, i 0, w .R5, *i ${NSIS_MAX_STRLEN})'
      System::Call 'kernel32::CloseHandle(p R4)'
      ${If} $R5 == "$INSTDIR\velto.exe"
        Return
      ${EndIf}
    ${EndIf}
  ${Loop}
FunctionEnd

; Asks every velto started from $INSTDIR to close and waits for it to end,
; CLOSE_WAIT_MS at most in all. Its main window, or its dialog where it
; shows one instead (no WebView2 runtime), gets WM_CLOSE, as from a user's
; click on the close button. Stops the setup when one is still running.
Function ${un}CloseRunningVelto
  Push $R0
  Push $R1
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  System::Call 'kernel32::GetTickCount() i .R6'
  IntOp $R6 $R6 + ${CLOSE_WAIT_MS}
  ${Do}
    StrCpy $R0 0
    StrCpy $R3 "velto.main"
    Call ${un}NextVeltoWindow
    ${If} $R0 = 0
      StrCpy $R3 "#32770"
      Call ${un}NextVeltoWindow
    ${EndIf}
    ${If} $R0 = 0
      ${Break}
    ${EndIf}
    DetailPrint "Closing velto (process $R1)"
    System::Call 'user32::PostMessageW(p R0, i 0x10, p 0, p 0)'  ; WM_CLOSE
    System::Call 'kernel32::GetTickCount() i .R5'
    IntOp $R5 $R6 - $R5
    ${If} $R5 < 0
      StrCpy $R5 0
    ${EndIf}
    ; SYNCHRONIZE: wait for the process itself, not just its windows.
    System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i R1) p .R4'
    ${If} $R4 <> 0
      System::Call 'kernel32::WaitForSingleObject(p R4, i R5) i .R5'
      System::Call 'kernel32::CloseHandle(p R4)'
      ${If} $R5 <> 0  ; not WAIT_OBJECT_0
        !insertmacro STOP "velto is still running from $INSTDIR and did not close.$\r$\nClose velto (its tray icon's menu has Quit), then run this again.$\r$\nNothing was changed."
      ${EndIf}
    ${Else}
      Sleep 50  ; gone already, or not ours to wait for: look again
      System::Call 'kernel32::GetTickCount() i .R5'
      ${If} $R5 > $R6
        !insertmacro STOP "velto is still running from $INSTDIR and did not close.$\r$\nClose velto (its tray icon's menu has Quit), then run this again.$\r$\nNothing was changed."
      ${EndIf}
    ${EndIf}
  ${Loop}
  ; A copy that shows no window yet still holds its files open.
  ${If} ${FileExists} "$INSTDIR\velto.exe"
    ClearErrors
    FileOpen $R4 "$INSTDIR\velto.exe" a
    ${If} ${Errors}
      !insertmacro STOP "velto.exe in $INSTDIR is in use.$\r$\nClose velto, then run this again.$\r$\nNothing was changed."
    ${EndIf}
    FileClose $R4
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro SHARED_FUNCTIONS ""
!insertmacro SHARED_FUNCTIONS "un."

; The finish page's "Run velto". A setup started with "Run as administrator"
; would hand its elevation on: then Explorer starts velto, as the signed-in
; user.
Function RunVelto
  StrCpy $3 0
  System::Call 'kernel32::GetCurrentProcess() p .r0'
  System::Call 'advapi32::OpenProcessToken(p r0, i 8, *p .r1) i .r2'  ; TOKEN_QUERY
  ${If} $2 <> 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 20, *i .r3, i 4, *i .r4)'  ; TokenElevation
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  ${If} $3 <> 0
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\velto.exe"'
  ${Else}
    Exec '"$INSTDIR\velto.exe"'
  ${EndIf}
FunctionEnd

Function .onInit
  Call TakeSetupLock
FunctionEnd

Function un.onInit
  Call un.TakeSetupLock
FunctionEnd

; Removes what the installer put into the folder `dir`, and the folder when
; that leaves it empty (files the user put there stay).
!macro REMOVE_PAYLOAD dir
  Delete "${dir}\velto.exe"
  Delete "${dir}\WebView2Loader.dll"
  Delete "${dir}\WebView2Loader.LICENSE.txt"
  Delete "${dir}\uninstall.exe"
  RMDir "${dir}"
!macroend

Section "velto"
  ; Before anything is closed or written: can the folder take files at all?
  ; The folder made for the check goes again, so that a stop further on
  ; leaves nothing behind.
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\velto-setup.tmp" w
  ${If} ${Errors}
    RMDir "$INSTDIR"
    !insertmacro STOP "velto cannot be installed in $INSTDIR: the folder cannot be written to.$\r$\nChoose a folder of your own, such as $LOCALAPPDATA\Programs\velto."
  ${EndIf}
  FileClose $0
  Delete "$INSTDIR\velto-setup.tmp"
  RMDir "$INSTDIR"

  Call CloseRunningVelto
  ; Installed before into another folder: that copy goes (after its
  ; running instances), so that one install and one entry remain.
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $1 != $INSTDIR
    StrCpy $2 $INSTDIR
    StrCpy $INSTDIR $1
    Call CloseRunningVelto
    !insertmacro REMOVE_PAYLOAD "$INSTDIR"
    StrCpy $INSTDIR $2
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "/oname=velto.exe" "${EXE}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  File "/oname=WebView2Loader.LICENSE.txt" "${LOADER_LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\velto.lnk" "$INSTDIR\velto.exe"

  ; The user's installed-apps list shows it and can remove it; an upgrade
  ; rewrites the same entry.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "velto"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "norvo"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velto.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes velto's WebView2 profile, trying again while files of it are in
; use, DATA_WAIT_MS at most; then tells the user what stays (status 3).
Function un.RemoveDataFolder
  Push $R0
  Push $R1
  System::Call 'kernel32::GetTickCount() i .R0'
  IntOp $R0 $R0 + ${DATA_WAIT_MS}
  ${Do}
    RMDir /r "${DATA_FOLDER}"
    ${IfNot} ${FileExists} "${DATA_FOLDER}\*.*"
      ${Break}
    ${EndIf}
    System::Call 'kernel32::GetTickCount() i .R1'
    ${If} $R1 > $R0
      DetailPrint "Still in use, left behind: ${DATA_FOLDER}"
      MessageBox MB_OK|MB_ICONEXCLAMATION "velto was removed, but some files of its web view were still in use and stay in$\r$\n${DATA_FOLDER}$\r$\nYou can delete that folder once no velto runs." /SD IDOK
      SetErrorLevel 3
      ${Break}
    ${EndIf}
    Sleep 200
  ${Loop}
  Pop $R1
  Pop $R0
FunctionEnd

Section "Uninstall"
  Call un.CloseRunningVelto

  Delete "$SMPROGRAMS\velto.lnk"
  !insertmacro REMOVE_PAYLOAD "$INSTDIR"
  Call un.RemoveDataFolder
  ; The entry goes unless it names another install (the user installed
  ; again elsewhere since).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == ""
  ${OrIf} $0 == "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}
SectionEnd
