@echo off
rem Removes what install.cmd added. The settings key and the backups stay.
setlocal
rem reg by its full path: never a reg.exe or reg.bat from the current folder.
set "REG=%SystemRoot%\System32\reg.exe"
"%REG%" delete "HKCU\Software\Classes\Directory\shell\TovikBackup" /f >nul 2>&1
"%REG%" delete "HKCU\Software\Classes\*\shell\TovikBackup" /f >nul 2>&1
del /q "%APPDATA%\Microsoft\Windows\Start Menu\Programs\Tovik Backup.lnk" >nul 2>&1
del /q "%LOCALAPPDATA%\Programs\Tovik Backup\tovik-backup.exe" >nul 2>&1
rmdir "%LOCALAPPDATA%\Programs\Tovik Backup" >nul 2>&1
echo Tovik Backup is removed. The settings under HKCU\Software\Tovik Backup are kept.
exit /b 0
