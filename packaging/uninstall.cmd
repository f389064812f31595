@echo off
rem Ravlok @PROJECT_VERSION@ - uninstall.cmd [/allusers] [/quiet]
rem Removes the start-up entry "Ravlok" from the Run key of the current user,
rem or of the machine with /allusers, and with /allusers the event source
rem "Ravlok" of the Application log. Ravlok's folder stays as it is, with
rem Ravlok.exe, its settings RavlokDat.ini and its log; a Ravlok that runs
rem now goes on to the end of its work period. No entry: nothing to do.
rem Exit codes: 0 done (or nothing to remove); 1 wrong arguments;
rem 3 /allusers without administrator rights; 6 the entry or the event source
rem cannot be removed.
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

"%REG%" query "%KEY%" /v Ravlok >nul 2>&1
if errorlevel 1 goto :no_entry
if not defined ALL goto :rights_checked
rem Changing the machine's key needs administrator rights: a key made and
rem removed at once below it shows whether they are there.
"%REG%" add "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
if errorlevel 1 goto :fail_rights
"%REG%" delete "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
:rights_checked

rem The entry as reg.exe shows it names Ravlok's folder.
if defined QUIET goto :remove
echo Removing this start-up entry:
if defined ZH echo 正在删除以下启动项：
"%REG%" query "%KEY%" /v Ravlok 2>nul
:remove
rem reg.exe's own message is not shown: this script says what failed.
"%REG%" delete "%KEY%" /v Ravlok /f >nul 2>&1
if errorlevel 1 goto :fail_remove
call :remove_events
if defined EVENTS_STAY goto :fail_remove_events

if defined QUIET goto :other_entry
echo The entry is removed. The folder of the Ravlok.exe named in it stays as it is,
echo with its settings RavlokDat.ini and its log: delete the folder to remove Ravlok
echo completely. A Ravlok that runs now goes on to the end of its work period; to
echo stop it sooner, end Ravlok.exe in Task Manager.
if defined ZH echo 启动项已删除。启动项中 Ravlok.exe 所在的文件夹保持不变，其中的设置文件
if defined ZH echo RavlokDat.ini 和日志仍在原处：删除该文件夹即可彻底移除 Ravlok。正在运行的
if defined ZH echo Ravlok 会继续运行到工作时长结束；如需提前停止，请在任务管理器中结束 Ravlok.exe。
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

:tell_other_entry
if defined QUIET exit /b 0
if defined ALL echo The current user still has an entry in %OTHER_KEY%: uninstall.cmd removes it.
if defined ZH if defined ALL echo 当前用户在 %OTHER_KEY% 中仍有启动项：用 uninstall.cmd 删除。
if not defined ALL echo All users still have an entry in %OTHER_KEY%: uninstall.cmd /allusers removes it.
if defined ZH if not defined ALL echo 所有用户在 %OTHER_KEY% 中仍有启动项：用 uninstall.cmd /allusers 删除。
exit /b 0

:usage
echo Removes Ravlok's start-up entry, so that it no longer starts at sign-in.
echo   uninstall.cmd [/allusers] [/quiet]
echo   /allusers  the entry for every user of this computer, and the event source of
echo              the Application log (needs administrator rights)
echo   /quiet     print nothing unless something fails
echo Ravlok's folder, with its settings and log, stays as it is.
if not defined ZH exit /b 0
echo 删除 Ravlok 的启动项，使其不再在登录时启动。
echo   /allusers  针对本机所有用户的启动项，以及应用程序日志的事件源（需要管理员权限）
echo   /quiet     除出错外不显示任何信息
echo Ravlok 的文件夹及其中的设置文件和日志保持不变。
exit /b 0

:fail_argument
>&2 echo uninstall.cmd: unknown argument "%ARG%". Nothing was changed. See: uninstall.cmd /?
if defined ZH >&2 echo uninstall.cmd：无法识别的参数"%ARG%"。未做任何更改。参见 uninstall.cmd /?
exit /b 1

:fail_rights
>&2 echo uninstall.cmd: removing the entry for all users (/allusers) needs administrator rights, and they are missing: %RUN_ALL% cannot be changed. Run uninstall.cmd from a command prompt opened with "Run as administrator". Nothing was changed.
if defined ZH >&2 echo uninstall.cmd：删除所有用户的启动项（/allusers）需要管理员权限，当前没有：无法修改 %RUN_ALL%。请在以"以管理员身份运行"打开的命令提示符中运行 uninstall.cmd。未做任何更改。
exit /b 3

:fail_remove
>&2 echo uninstall.cmd: the start-up entry "Ravlok" cannot be removed from %KEY%; it stays as it was. Nothing was changed.
if defined ZH >&2 echo uninstall.cmd：无法从 %KEY% 中删除"Ravlok"启动项，该启动项保持不变。未做任何更改。
exit /b 6

:fail_remove_events
>&2 echo uninstall.cmd: the event source of the Application log cannot be removed from %EVENTS_KEY%; it stays as it was.
if defined ZH >&2 echo uninstall.cmd：无法从 %EVENTS_KEY% 删除应用程序日志的事件源，该事件源保持原样。
exit /b 6

:read_code_page
for /f "tokens=*" %%l in ('chcp 2^>nul') do set "CHCP=%%l"
exit /b 0
