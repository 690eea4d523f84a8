; The Windows installer: the staged tree of make-package.sh, a Start-menu
; entry for the panel, an entry in the system's list of programs, the folder
; in the system's PATH (a component, chosen by default), the folder recorded
; for programs that look for the library, and an uninstaller that removes
; exactly what the installer made. An installation already there is
; uninstalled first, wherever it is, so that one copy remains.
;   makensis -DVERSION=1.0.0 -DSTAGE=<tree> -DLISTS=<dir> -DOUTFILE=<setup.exe> MOZAVIN_I2C_USB.nsi
; LISTS holds install-files.nsh and uninstall-files.nsh, written by
; make-package.sh from the tree. /S installs and uninstalls silently;
; /NOPATH leaves PATH as it is.
Unicode true
SetCompressor /SOLID lzma
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "WinMessages.nsh"

!define PRODUCT "MOZAVIN_I2C_USB"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"
; Where programs find the installed folder: the value InstallDir, in the
; registry view of this 32-bit installer (WOW6432Node on 64-bit Windows).
!define INSTALL_DIR_KEY "Software\${PRODUCT}"
!define ENVIRONMENT_KEY "System\CurrentControlSet\Control\Session Manager\Environment"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "MOZAVIN_I2C_USB developers"

Page components
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var PreviousDir  ; the folder of the installation found at the start, or ""

; PATH, read and written as one string of at most NSIS_MAX_STRLEN
; characters: a longer one is left alone, since it would come back cut.
Var PathList     ; a list of folders separated by ";"
Var PathEntry    ; one folder
Var PathFound    ; 1 if WithoutPathEntry found the folder in the list

; PathList without the first entry equal to PathEntry (letter case aside),
; the other entries and separators as they were; PathFound 1 if there was
; one, else 0.
!macro WITHOUT_PATH_ENTRY un
Function ${un}WithoutPathEntry
  Push $0  ; the rest of the list
  Push $1  ; its length up to the next ";"
  Push $2  ; the character there
  Push $3  ; the entry before it
  Push $4  ; the entries kept
  Push $5  ; how many were kept
  StrCpy $0 $PathList
  StrCpy $4 ""
  StrCpy $5 0
  StrCpy $PathFound 0
  ${Do}
    StrCpy $1 0
    ${Do}
      StrCpy $2 $0 1 $1
      ${If} $2 == ""
      ${OrIf} $2 == ";"
        ${ExitDo}
      ${EndIf}
      IntOp $1 $1 + 1
    ${Loop}
    StrCpy $3 $0 $1
    ${If} $PathFound == 0
    ${AndIf} $3 == $PathEntry
      StrCpy $PathFound 1
    ${ElseIf} $5 == 0
      StrCpy $4 $3
      IntOp $5 $5 + 1
    ${Else}
      StrCpy $4 "$4;$3"
      IntOp $5 $5 + 1
    ${EndIf}
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    IntOp $1 $1 + 1
    StrCpy $0 $0 "" $1
  ${Loop}
  StrCpy $PathList $4
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; Reads PATH into PathList; sets the error flag when it is too long to be
; written back with room for one more folder.
Function ${un}ReadPath
  ReadRegStr $PathList HKLM "${ENVIRONMENT_KEY}" "Path"
  ClearErrors
  Push $0
  Push $1
  StrLen $0 $PathList
  StrLen $1 $INSTDIR
  IntOp $0 $0 + $1
  IntOp $1 ${NSIS_MAX_STRLEN} - 2
  ${If} $0 >= $1
    SetErrors
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function ${un}WritePath
  WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" $PathList
  ; Programs started from now on (a new command prompt) see the change.
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
FunctionEnd
!macroend
!insertmacro WITHOUT_PATH_ENTRY ""
!insertmacro WITHOUT_PATH_ENTRY "un."

; The installation found at the start goes first, by its own uninstaller,
; run silently in its folder so that the wait lasts until it is done.
Section "-Previous"
  ${If} $PreviousDir != ""
    ${If} ${FileExists} "$PreviousDir\Uninstall.exe"
      DetailPrint "Uninstalling ${PRODUCT} from $PreviousDir first"
      ClearErrors
      ExecWait '"$PreviousDir\Uninstall.exe" /S _?=$PreviousDir' $0
      ${If} ${Errors}
      ${OrIf} $0 != 0
        MessageBox MB_OK|MB_ICONSTOP "The installation in $PreviousDir could not be uninstalled." /SD IDOK
        Abort "The installation in $PreviousDir could not be uninstalled."
      ${EndIf}
      ; Run in place, the uninstaller could not remove itself.
      Delete "$PreviousDir\Uninstall.exe"
      RMDir "$PreviousDir"
    ${Else}
      DetailPrint "$PreviousDir has no uninstaller: its uninstall entry is replaced"
    ${EndIf}
  ${EndIf}
SectionEnd

Section "!${PRODUCT} ${VERSION}" SecFiles
  SectionIn RO
  SetShellVarContext all
  !include "${LISTS}/install-files.nsh"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\I2CPanel.lnk" "$INSTDIR\I2CPanel.exe"
  CreateShortcut "${MENU_FOLDER}\README.lnk" "$INSTDIR\README.txt"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "MOZAVIN_I2C_USB developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\I2CPanel.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegStr HKLM "${INSTALL_DIR_KEY}" "InstallDir" "$INSTDIR"
SectionEnd

; The folder goes at the end of the system's PATH, unless it is there
; already; the uninstall entry keeps what was added, for the uninstaller.
Section "Add the folder to PATH (i2c-usb in any command prompt)" SecPath
  Call ReadPath
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long for this installer to change: add $INSTDIR to it yourself." /SD IDOK
    Return
  ${EndIf}
  StrCpy $PathEntry $INSTDIR
  Call WithoutPathEntry
  ${If} $PathFound == 1
    DetailPrint "PATH holds $INSTDIR already"
    Return
  ${EndIf}
  ; Not found, PathList is PATH as it was.
  StrCpy $0 $PathList 1 -1
  ${If} $PathList == ""
  ${OrIf} $0 == ";"
    StrCpy $PathList "$PathList$INSTDIR"
  ${Else}
    StrCpy $PathList "$PathList;$INSTDIR"
  ${EndIf}
  Call WritePath
  WriteRegStr HKLM "${UNINSTALL_KEY}" "PathEntry" "$INSTDIR"
  DetailPrint "Added $INSTDIR to PATH"
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOPATH" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecPath}
  ${EndIf}
  ReadRegStr $PreviousDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $PreviousDir != ""
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${PRODUCT} is installed in $PreviousDir. This installation uninstalls it first." /SD IDOK IDOK +2
    Abort
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ReadRegStr $PathEntry HKLM "${UNINSTALL_KEY}" "PathEntry"
  ${If} $PathEntry != ""
    Call un.ReadPath
    ${If} ${Errors}
      MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long for this uninstaller to change: remove $PathEntry from it yourself." /SD IDOK
    ${Else}
      Call un.WithoutPathEntry
      ${IfThen} $PathFound == 1 ${|} Call un.WritePath ${|}
    ${EndIf}
  ${EndIf}

  Delete "${MENU_FOLDER}\I2CPanel.lnk"
  Delete "${MENU_FOLDER}\README.lnk"
  RMDir "${MENU_FOLDER}"

  ; Only the installed files; a folder stays if something else was put in it.
  !include "${LISTS}/uninstall-files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ReadRegStr $0 HKLM "${INSTALL_DIR_KEY}" "InstallDir"
  ${If} $0 == $INSTDIR
    DeleteRegValue HKLM "${INSTALL_DIR_KEY}" "InstallDir"
    DeleteRegKey /ifempty HKLM "${INSTALL_DIR_KEY}"
  ${EndIf}

  ; Run from its copy in the temporary folder (as it runs unless started
  ; with _?=), the uninstaller removes that copy and its folder at the next
  ; restart, the file before the folder.
  ${If} "$EXEDIR" != "$INSTDIR"
    Delete /REBOOTOK "$EXEPATH"
    RMDir /REBOOTOK "$EXEDIR"
  ${EndIf}
SectionEnd
