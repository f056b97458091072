@echo off
rem Removes what install.cmd added. The settings key and the backups stay.
setlocal
reg delete "HKCU\Software\Classes\Directory\shell\TovikBackup" /f >nul 2>&1
reg delete "HKCU\Software\Classes\*\shell\TovikBackup" /f >nul 2>&1
del /q "%LOCALAPPDATA%\Programs\Tovik Backup\tovik-backup.exe" >nul 2>&1
rmdir "%LOCALAPPDATA%\Programs\Tovik Backup" >nul 2>&1
echo Tovik Backup is removed. The settings under HKCU\Software\Tovik Backup are kept.
exit /b 0
