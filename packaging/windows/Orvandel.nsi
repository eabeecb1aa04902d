; The installer of Orvandel for Windows, made by scripts/package-windows.sh for 64-bit Windows
; (-DARCH=x64) and for 32-bit Windows (-DARCH=x86):
;   makensis -DARCH=x64 -DVERSION=2.1 -DSTAGE=<the portable folder> -DICON=<Orvandel.ico> -DOUTFILE=<setup.exe> Orvandel.nsi
; It installs for every user of the machine (scheduled tasks run as other accounts too), adds the
; Start-menu entry, registers the Event Log source that runs nobody watches report to, and leaves an
; uninstaller that takes all of it away again. On 64-bit Windows both builds may be installed side
; by side: each has its own folder, Start-menu entries and uninstall entry, and removes only those;
; the Event Log source, one for both, stays while either is installed.

!ifndef ARCH
  !define ARCH x64
!endif

!if ${ARCH} == x64
  ; A 64-bit installer for a 64-bit program: it runs where the program does, Wine without 32-bit support too.
  Target amd64-unicode
  !define PROGRAM_FILES "$PROGRAMFILES64"
  !define REG_VIEW 64
  !define OTHER_REG_VIEW 32
  !define BUILD_NAME ""
!else
  Target x86-unicode
  !define PROGRAM_FILES "$PROGRAMFILES"
  !define REG_VIEW 32
  !define OTHER_REG_VIEW 64
  !define BUILD_NAME " (32-bit)"
!endif
!include "MUI2.nsh"
!include "LogicLib.nsh"

!define APP "Orvandel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${APP}"

!define MENU_ENTRY "$SMPROGRAMS\${APP}\${APP}${BUILD_NAME}.lnk"
!define MENU_UNINSTALL "$SMPROGRAMS\${APP}\Uninstall ${APP}${BUILD_NAME}.lnk"

Name "${APP}${BUILD_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${APP}"
InstallDirRegKey HKLM "Software\${APP}" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${APP}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${APP} ${VERSION} setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "The Orvandel developers"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "MIT License"

Function .onInit
  SetRegView ${REG_VIEW}
FunctionEnd

Function un.onInit
  SetRegView ${REG_VIEW}
FunctionEnd

Section "Orvandel"
  SetOutPath "$INSTDIR"
  File "${STAGE}\Orvandel.exe"
  File "${STAGE}\LICENSE.txt"
  File "${STAGE}\README.txt"
  File "${STAGE}\orvandel-windows.dll"
  File "${STAGE}\Qt6Core.dll"
  File "${STAGE}\Qt6Gui.dll"
  File "${STAGE}\Qt6Widgets.dll"
  SetOutPath "$INSTDIR\platforms"
  File "${STAGE}\platforms\qwindows.dll"
  SetOutPath "$INSTDIR\styles"
  File "${STAGE}\styles\qwindowsvistastyle.dll"
  ; The scripts and task definitions of the operator's guide's daily, monthly and yearly jobs, to copy and adapt.
  SetOutPath "$INSTDIR\examples"
  File "${STAGE}\examples\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start menu of every user: the start window and the editor open from here.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${APP}"
  CreateShortcut "${MENU_ENTRY}" "$INSTDIR\Orvandel.exe" "" "$INSTDIR\Orvandel.exe" 0
  CreateShortcut "${MENU_UNINSTALL}" "$INSTDIR\Uninstall.exe"

  ; The Event Log finds the texts of Orvandel's events in the program itself: the one installed last.
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$INSTDIR\Orvandel.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7

  ; The 64-bit and the 32-bit registry views keep these apart for the two builds.
  WriteRegStr HKLM "Software\${APP}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}${BUILD_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Orvandel developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orvandel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The folder of the other build where it is installed (its program there), else "": in $0.
Function un.OtherBuild
  SetRegView ${OTHER_REG_VIEW}
  ReadRegStr $0 HKLM "Software\${APP}" "InstallDir"
  SetRegView ${REG_VIEW}
  ${IfNot} ${FileExists} "$0\Orvandel.exe"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "${MENU_ENTRY}"
  Delete "${MENU_UNINSTALL}"
!if ${ARCH} == x86
  Delete "$SMPROGRAMS\${APP}\${APP} README.lnk"  ; where the 32-bit build had no windows
!endif
  RMDir "$SMPROGRAMS\${APP}"  ; only once the other build's entries are gone too

  ; Only what the installer put there: scripts and archives a user kept here stay.
  Delete "$INSTDIR\Orvandel.exe"
  Delete "$INSTDIR\orvandel-windows.dll"
  Delete "$INSTDIR\Qt6Core.dll"
  Delete "$INSTDIR\Qt6Gui.dll"
  Delete "$INSTDIR\Qt6Widgets.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\platforms\qwindows.dll"
  Delete "$INSTDIR\styles\qwindowsvistastyle.dll"
  Delete "$INSTDIR\examples\daily.txt"
  Delete "$INSTDIR\examples\monthly.txt"
  Delete "$INSTDIR\examples\yearly.txt"
  Delete "$INSTDIR\examples\Orvandel-daily.xml"
  Delete "$INSTDIR\examples\Orvandel-monthly.xml"
  Delete "$INSTDIR\examples\Orvandel-yearly.xml"
  RMDir "$INSTDIR\platforms"
  RMDir "$INSTDIR\styles"
  RMDir "$INSTDIR\examples"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\${APP}"

  ; The source stays for the other build while it is installed, its texts then read from its program.
  Call un.OtherBuild
  ${If} $0 == ""
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ${Else}
    WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "$0\Orvandel.exe"
  ${EndIf}
SectionEnd
