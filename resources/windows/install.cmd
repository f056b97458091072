@echo off
rem Installs Tovik Backup for the current user, without administrator rights:
rem copies the program next to this script into
rem %LOCALAPPDATA%\Programs\Tovik Backup, adds "Back up with Tovik Backup" to
rem the context menu of folders and files in Explorer, and creates the
rem settings key with Folder "default" unless a Folder is already set.
setlocal
rem reg by its full path: never a reg.exe or reg.bat from the current folder.
set "REG=%SystemRoot%\System32\reg.exe"
set "TARGET=%LOCALAPPDATA%\Programs\Tovik Backup"
set "EXE=%TARGET%\tovik-backup.exe"
if not exist "%TARGET%" mkdir "%TARGET%"
copy /y "%~dp0tovik-backup.exe" "%EXE%" >nul
if errorlevel 1 goto failed
call :add_command Directory
if errorlevel 1 goto failed
call :add_command *
if errorlevel 1 goto failed
"%REG%" query "HKCU\Software\Tovik Backup" /v Folder >nul 2>&1
if errorlevel 1 "%REG%" add "HKCU\Software\Tovik Backup" /v Folder /d default /f >nul
if errorlevel 1 goto failed
echo Tovik Backup is installed in %TARGET%.
echo Your first backup asks for the folder that receives the backups;
echo start tovik-backup.exe there to change the settings at any time.
exit /b 0

:add_command
set "KEY=HKCU\Software\Classes\%~1\shell\TovikBackup"
"%REG%" add "%KEY%" /ve /d "Back up with Tovik Backup" /f >nul
if errorlevel 1 exit /b 1
"%REG%" add "%KEY%" /v Icon /d "\"%EXE%\",0" /f >nul
if errorlevel 1 exit /b 1
rem Explorer passes the quoted path; the program drops the quotes.
"%REG%" add "%KEY%\command" /ve /d "\"%EXE%\" \"%%1\"" /f >nul
if errorlevel 1 exit /b 1
exit /b 0

:failed
echo Tovik Backup could not be installed.
exit /b 1
