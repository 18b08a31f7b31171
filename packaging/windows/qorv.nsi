; The per-user installer of the Windows launcher. It puts Qorv.exe into the
; user's own programs folder under the local application data, a folder the
; user can write without elevation, so that the launcher can replace itself
; there when it upgrades; the Start menu entry and the uninstaller's record
; are the user's own too (HKCU), so neither installing nor removing asks for
; an administrator.
;
; makensis gets from the build (packaging/windows/installer.cmake):
;   QORV_EXE        the launcher to install
;   QORV_VERSION    its version number, four numbers joined by "."
;   QORV_ICON       the launcher's icon, for the installer and uninstaller
;   QORV_NAMES      an include file that removes the names the launcher and
;                   the applier leave beside the program (made from
;                   applier/ApplierNames.h, so the two never drift apart)
;   QORV_OUTFILE    where the installer is written
;
; Administrators install and remove it silently:
;   Qorv-VERSION-setup.exe /S [/D=FOLDER]
;   "%LOCALAPPDATA%\Programs\Qorv\Uninstall.exe" /S

Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Qorv"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define UNINSTALLER "Uninstall.exe"

Name "${PRODUCT}"
OutFile "${QORV_OUTFILE}"
Icon "${QORV_ICON}"
UninstallIcon "${QORV_ICON}"
; The folder's last part is appended to whatever folder the user browses to,
; so the program always gets a folder of its own, which the uninstaller may
; remove.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${QORV_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${QORV_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${QORV_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${QORV_VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" ""

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ; The user's own Start menu and application data, whoever runs it.
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Qorv"
  SetOutPath "$INSTDIR"
  ; A launcher that runs holds its file: say so rather than leave the old
  ; one in place unseen (a silent install fails with exit code 2).
  ClearErrors
  SetOverwrite try
  File "/oname=Qorv.exe" "${QORV_EXE}"
  IfErrors 0 written
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\Qorv.exe cannot be replaced: close Qorv and run the setup again." /SD IDOK
    SetErrorLevel 2
    Quit
  written:
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Qorv.exe" "" "$INSTDIR\Qorv.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${QORV_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Qorv.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as the system's list of programs shows it.
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  ; A launcher that runs holds its file: then nothing is removed, rather
  ; than the entry and the record without the program (a silent uninstall
  ; ends with exit code 2).
  IfFileExists "$INSTDIR\Qorv.exe" 0 removed
    ClearErrors
    Delete "$INSTDIR\Qorv.exe"
    IfErrors 0 removed
      MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\Qorv.exe cannot be removed: close Qorv and run the uninstaller again." /SD IDOK
      SetErrorLevel 2
      Quit
  removed:
  ; What its upgrades leave beside it: pending files, kept old files, the
  ; journal and the reports, under the program's name or any other file's
  ; the channel brought.
  !include "${QORV_NAMES}"
  ; The applier is written to the temporary folder, or beside the program
  ; when there is none; a later start would delete it, but none comes.
  Delete "$INSTDIR\Upgrader3.exe"
  Delete "$TEMP\Upgrader3.exe"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: a file nobody here knows stays, and with it the folder.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
