@echo off
rem Installs Tovik Backup for the current user, without administrator rights:
rem copies the program next to this script into
rem %LOCALAPPDATA%\Programs\Tovik Backup, adds "Back up with Tovik Backup" to
rem the context menu of folders and files in Explorer, and creates the
rem settings key with Folder "default" unless a Folder is already set, and
rem puts Tovik Backup in the Start menu, where it opens the settings window.
setlocal
rem reg by its full path: never a reg.exe or reg.bat from the current folder.
set "REG=%SystemRoot%\System32\reg.exe"
set "TARGET=%LOCALAPPDATA%\Programs\Tovik Backup"
set "EXE=%TARGET%\tovik-backup.exe"
set "START_MENU=%APPDATA%\Microsoft\Windows\Start Menu\Programs"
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
call :add_start_menu_entry
echo Tovik Backup is installed in %TARGET%.
echo Your first backup asks for the folder that receives the backups;
echo Tovik Backup in the Start menu changes the settings at any time.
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

:add_start_menu_entry
rem A shortcut is made by Windows Script Host, which every Windows has; the
rem program works without it, so a failure here is no failed installation.
set "MAKER=%TEMP%\tovik-backup-shortcut.js"
> "%MAKER%" echo var link = WScript.CreateObject("WScript.Shell").CreateShortcut(WScript.Arguments(0));
>> "%MAKER%" echo link.TargetPath = WScript.Arguments(1); link.Description = "Tovik Backup settings"; link.Save();
"%SystemRoot%\System32\cscript.exe" "%MAKER%" "%START_MENU%\Tovik Backup.lnk" "%EXE%" >nul 2>&1
del "%MAKER%" >nul 2>&1
exit /b 0

:failed
echo Tovik Backup could not be installed.
exit /b 1
