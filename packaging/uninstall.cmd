@echo off
rem Ravlok @PROJECT_VERSION@ - uninstall.cmd [/allusers] [/quiet]
rem Removes the start-up entry "Ravlok" from the Run key of the current user,
rem or of the machine with /allusers, and with /allusers the event source
rem "Ravlok" of the Application log; from the folder of the Ravlok.exe the
rem entry names it removes Ravlok.exe and RavlokEvents.dll, and leaves the
rem settings RavlokDat.ini, RavlokDat.ini.bak and the log. The files go
rem first: a Ravlok that runs holds its Ravlok.exe, and then nothing is
rem changed until it has ended. No entry: nothing to do but the event source.
rem Exit codes: 0 done (or nothing to remove); 1 wrong arguments;
rem 3 /allusers without administrator rights; 5 Ravlok.exe or
rem RavlokEvents.dll in that folder cannot be removed (in use), and the entry
rem stays; 6 the entry or the event source cannot be removed.
rem On every failure it says why on standard error, also with /quiet.
rem
rem Text: this file is saved in code page 936 with CRLF line ends (cmd.exe
rem finds labels reliably only in CRLF files). cmd.exe reads a batch file in
rem the console's code page, so its Chinese lines read right only where that
rem is 936: they are printed only there, after the English ones, which are
rem printed everywhere. The code page is read with chcp, never changed. No
rem Chinese character here has "^" or "|" as its second byte, so under any
rem other code page the lines that are skipped still parse.
setlocal EnableExtensions DisableDelayedExpansion

set "ZH="
set "CHCP="
rem On a busy machine cmd.exe may fail to start the probe and say so on
rem stderr: the probe is quiet, and tried once more when it read nothing.
call :read_code_page 2>nul
if not defined CHCP call :read_code_page 2>nul
rem The last word of "Active code page: 936" (or its translation).
if defined CHCP for %%w in (%CHCP%) do set "ZH=%%w"
if not "%ZH%"=="936" set "ZH="

set "RUN_USER=HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
set "RUN_ALL=HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
set "EVENTS_KEY=HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Ravlok"
rem The native reg.exe, also from a 32-bit cmd.exe on 64-bit Windows: the
rem machine's key that install.cmd wrote.
set "REG=%SystemRoot%\System32\reg.exe"
if exist "%SystemRoot%\Sysnative\reg.exe" set "REG=%SystemRoot%\Sysnative\reg.exe"
set "FIND=%SystemRoot%\System32\find.exe"
set "WORK=%TEMP%\Ravlok uninstall %RANDOM%%RANDOM%"

set "ALL="
set "QUIET="
:next_argument
if "%~1"=="" if [%1]==[] goto :arguments_read
set "ARG=%~1"
if "%ARG%"=="/?" goto :usage
if /i "%ARG%"=="/allusers" set "ALL=1"
if /i "%ARG%"=="/allusers" goto :shift
if /i "%ARG%"=="/quiet" set "QUIET=1"
if /i "%ARG%"=="/quiet" goto :shift
goto :fail_argument
:shift
shift
goto :next_argument
:arguments_read

set "KEY=%RUN_USER%"
set "OTHER_KEY=%RUN_ALL%"
if defined ALL set "KEY=%RUN_ALL%"
if defined ALL set "OTHER_KEY=%RUN_USER%"

call :read_entry
if not defined LINE goto :no_entry
if not defined ALL goto :rights_checked
rem Changing the machine's key needs administrator rights: a key made and
rem removed at once below it shows whether they are there.
"%REG%" add "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
if errorlevel 1 goto :fail_rights
"%REG%" delete "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
:rights_checked

rem The entry as reg.exe shows it names Ravlok's folder.
if defined QUIET goto :remove_files
echo Removing this start-up entry:
if defined ZH echo 正在删除以下启动项：
"%REG%" query "%KEY%" /v Ravlok 2>nul
:remove_files
rem The files are checked by their removal, not by del's exit status; its
rem own message is not shown. Ravlok.exe first: while it stays, nothing else
rem is changed.
set "CHANGED=Nothing was changed."
set "CHANGED_ZH=未做任何更改。"
if not defined OLD_DIR goto :remove
if exist "%OLD_DIR%Ravlok.exe" del /f /q "%OLD_DIR%Ravlok.exe" >nul 2>&1
if exist "%OLD_DIR%Ravlok.exe" goto :fail_exe_in_use
if exist "%OLD_DIR%RavlokEvents.dll" del /f /q "%OLD_DIR%RavlokEvents.dll" >nul 2>&1
if exist "%OLD_DIR%RavlokEvents.dll" goto :fail_dll_in_use
set "CHANGED=Ravlok.exe and RavlokEvents.dll of the folder it names are removed; nothing else was changed."
set "CHANGED_ZH=该启动项所指文件夹中的 Ravlok.exe 和 RavlokEvents.dll 已删除；未做其他更改。"
:remove
rem reg.exe's own message is not shown: this script says what failed.
"%REG%" delete "%KEY%" /v Ravlok /f >nul 2>&1
if errorlevel 1 goto :fail_remove
call :remove_events
if defined EVENTS_STAY goto :fail_remove_events

if defined QUIET goto :other_entry
if not defined OLD_DIR goto :no_files
echo The entry is removed, and so are Ravlok.exe and RavlokEvents.dll in "%OLD_FOLDER%".
echo Its settings RavlokDat.ini (and RavlokDat.ini.bak) and its log stay there: delete
echo the folder to remove them too.
if defined ZH echo 启动项已删除，"%OLD_FOLDER%"中的 Ravlok.exe 和 RavlokEvents.dll 也已删除。
if defined ZH echo 其中的设置文件 RavlokDat.ini（及 RavlokDat.ini.bak）和日志仍在原处：删除该文件夹即可将它们一并移除。
goto :other_entry
:no_files
echo The entry is removed. The folder of the Ravlok.exe it named is not there (or this
echo console cannot show its name), so no file was removed.
if defined ZH echo 启动项已删除。启动项所指的 Ravlok.exe 所在的文件夹不存在（或此控制台无法显示其名称），因此未删除任何文件。
:other_entry
"%REG%" query "%OTHER_KEY%" /v Ravlok >nul 2>&1
if errorlevel 1 exit /b 0
call :tell_other_entry
exit /b 0

:no_entry
call :remove_events
if defined EVENTS_STAY goto :fail_remove_events
if defined QUIET goto :other_entry
echo There is no start-up entry "Ravlok" in %KEY%: nothing to remove.
if defined ZH echo %KEY% 中没有"Ravlok"启动项：无需删除。
goto :other_entry

:remove_events
rem With /allusers the event source goes with the entry; none there is
rem nothing to do. Sets EVENTS_STAY when it is there and stays.
set "EVENTS_STAY="
if not defined ALL exit /b 0
"%REG%" query "%EVENTS_KEY%" >nul 2>&1
if errorlevel 1 exit /b 0
"%REG%" delete "%EVENTS_KEY%" /f >nul 2>&1
"%REG%" query "%EVENTS_KEY%" >nul 2>&1
if not errorlevel 1 set "EVENTS_STAY=1"
exit /b 0

:read_entry
rem The entry's line as reg.exe prints it, through a file: for /f would
rem garble its characters outside ASCII, set /p keeps them. Sets LINE when
rem there is an entry, and OLD_DIR (with its trailing backslash) and
rem OLD_FOLDER (without) when it names a Ravlok.exe in a folder that is there
rem (an uninstall that stopped at a file in use may have removed Ravlok.exe).
set "OLD_DIR="
set "OLD_FOLDER="
"%REG%" query "%KEY%" /v Ravlok 2>nul | "%FIND%" "    Ravlok    REG_" >"%WORK%.txt" 2>nul
set "LINE="
rem (Wine prints a blank for the empty prompt: not on standard output.)
set /p LINE=<"%WORK%.txt" >nul 2>&1
del /f /q "%WORK%.txt" >nul 2>&1
if not defined LINE exit /b 0
set "LINE=%LINE:"=%"
set "OLD_EXE=%LINE:*REG_SZ    =%"
if "%OLD_EXE%"=="%LINE%" exit /b 0
if exist "%OLD_EXE%\*" exit /b 0
rem Its parts as text (a "for" would take a "?" of a character this console
rem cannot show as a wildcard): a "?" in a folder's name names no folder.
call :path_parts "%OLD_EXE%"
if /i not "%OLD_NAME%"=="Ravlok.exe" exit /b 0
rem "folder\*" exists for a folder only.
if not exist "%OLD_FOLDER%*" exit /b 0
set "OLD_DIR=%OLD_FOLDER%"
if not "%OLD_FOLDER:~-2%"==":\" set "OLD_FOLDER=%OLD_FOLDER:~0,-1%"
exit /b 0

:path_parts
set "OLD_NAME=%~nx1"
set "OLD_FOLDER=%~dp1"
exit /b 0

:tell_other_entry
if defined QUIET exit /b 0
if defined ALL echo The current user still has an entry in %OTHER_KEY%: uninstall.cmd removes it.
if defined ZH if defined ALL echo 当前用户在 %OTHER_KEY% 中仍有启动项：用 uninstall.cmd 删除。
if not defined ALL echo All users still have an entry in %OTHER_KEY%: uninstall.cmd /allusers removes it.
if defined ZH if not defined ALL echo 所有用户在 %OTHER_KEY% 中仍有启动项：用 uninstall.cmd /allusers 删除。
exit /b 0

:usage
echo Removes Ravlok's start-up entry, so that it no longer starts at sign-in, and
echo Ravlok.exe and RavlokEvents.dll from the folder the entry names.
echo   uninstall.cmd [/allusers] [/quiet]
echo   /allusers  the entry for every user of this computer, and the event source of
echo              the Application log (needs administrator rights)
echo   /quiet     print nothing unless something fails
echo The settings RavlokDat.ini and RavlokDat.ini.bak and the log stay in that folder.
echo A Ravlok that runs must end first: while it holds Ravlok.exe, nothing is changed.
if not defined ZH exit /b 0
echo 删除 Ravlok 的启动项，使其不再在登录时启动，并删除启动项所指文件夹中的 Ravlok.exe 和 RavlokEvents.dll。
echo   /allusers  针对本机所有用户的启动项，以及应用程序日志的事件源（需要管理员权限）
echo   /quiet     除出错外不显示任何信息
echo 该文件夹中的设置文件 RavlokDat.ini、RavlokDat.ini.bak 和日志保持不变。
echo 正在运行的 Ravlok 须先结束：它占用 Ravlok.exe 期间不做任何更改。
exit /b 0

:fail_argument
>&2 echo uninstall.cmd: unknown argument "%ARG%". Nothing was changed. See: uninstall.cmd /?
if defined ZH >&2 echo uninstall.cmd：无法识别的参数"%ARG%"。未做任何更改。参见 uninstall.cmd /?
exit /b 1

:fail_rights
>&2 echo uninstall.cmd: removing the entry for all users (/allusers) needs administrator rights, and they are missing: %RUN_ALL% cannot be changed. Run uninstall.cmd from a command prompt opened with "Run as administrator". Nothing was changed.
if defined ZH >&2 echo uninstall.cmd：删除所有用户的启动项（/allusers）需要管理员权限，当前没有：无法修改 %RUN_ALL%。请在以"以管理员身份运行"打开的命令提示符中运行 uninstall.cmd。未做任何更改。
exit /b 3

:fail_exe_in_use
>&2 echo uninstall.cmd: Ravlok.exe in "%OLD_FOLDER%" cannot be removed: it is in use (a Ravlok started from there still runs), or there are no rights to change that folder. End Ravlok first: in Task Manager, end Ravlok.exe (it also ends by itself at the end of its work period); then run uninstall.cmd again. Nothing was changed.
if defined ZH >&2 echo uninstall.cmd：无法删除"%OLD_FOLDER%"中的 Ravlok.exe：该文件正在使用（从该文件夹启动的 Ravlok 仍在运行），或没有修改该文件夹的权限。请先结束 Ravlok：在任务管理器中结束 Ravlok.exe（它也会在工作时长结束时自行退出），然后再次运行 uninstall.cmd。未做任何更改。
exit /b 5

:fail_dll_in_use
>&2 echo uninstall.cmd: RavlokEvents.dll in "%OLD_FOLDER%" cannot be removed: it is in use (the Event Viewer or another program holds it open), or there are no rights to change that folder. Close that program first, then run uninstall.cmd again. Ravlok.exe there is removed; nothing else was changed.
if defined ZH >&2 echo uninstall.cmd：无法删除"%OLD_FOLDER%"中的 RavlokEvents.dll：该文件正在使用（事件查看器或其他程序打开了它），或没有修改该文件夹的权限。请先关闭该程序，然后再次运行 uninstall.cmd。该处的 Ravlok.exe 已删除；未做其他更改。
exit /b 5

:fail_remove
>&2 echo uninstall.cmd: the start-up entry "Ravlok" cannot be removed from %KEY%; it stays as it was. %CHANGED%
if defined ZH >&2 echo uninstall.cmd：无法从 %KEY% 中删除"Ravlok"启动项，该启动项保持不变。%CHANGED_ZH%
exit /b 6

:fail_remove_events
>&2 echo uninstall.cmd: the event source of the Application log cannot be removed from %EVENTS_KEY%; it stays as it was.
if defined ZH >&2 echo uninstall.cmd：无法从 %EVENTS_KEY% 删除应用程序日志的事件源，该事件源保持原样。
exit /b 6

:read_code_page
for /f "tokens=*" %%l in ('chcp 2^>nul') do set "CHCP=%%l"
exit /b 0
