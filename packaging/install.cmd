@echo off
rem Ravlok @PROJECT_VERSION@ - install.cmd [folder] [/allusers] [/quiet]
rem Copies Ravlok.exe, and the sample RavlokDat.ini when the folder has none,
rem into the folder and makes Ravlok start at sign-in: the value "Ravlok" of
rem the Run key of the current user, or of the machine with /allusers, holding
rem the full path of Ravlok.exe in double quotes (unquoted, a path with blanks
rem would start "C:\Program.exe" first). Running it again gives the same result.
rem Exit codes: 0 done; 1 wrong arguments; 2 a file is missing beside this
rem script; 3 /allusers without administrator rights; 4 the folder cannot be
rem made or written; 5 Ravlok.exe in the folder cannot be replaced (in use);
rem 6 the start-up entry cannot be written. On every failure it says why on
rem standard error, also with /quiet.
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
for /f "tokens=*" %%l in ('chcp 2^>nul') do set "CHCP=%%l"
rem The last word of "Active code page: 936" (or its translation).
if defined CHCP for %%w in (%CHCP%) do set "ZH=%%w"
if not "%ZH%"=="936" set "ZH="

set "RUN_USER=HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
set "RUN_ALL=HKLM\Software\Microsoft\Windows\CurrentVersion\Run"
rem A 32-bit cmd.exe on 64-bit Windows (as some deployment tools start) sees
rem the 32-bit view of the machine's keys; the native reg.exe writes the key
rem that an ordinary "reg query" and uninstall.cmd read.
set "REG=%SystemRoot%\System32\reg.exe"
if exist "%SystemRoot%\Sysnative\reg.exe" set "REG=%SystemRoot%\Sysnative\reg.exe"
set "SOURCE=%~dp0"

set "FOLDER="
set "ALL="
set "QUIET="
:next_argument
if "%~1"=="" if [%1]==[] goto :arguments_read
set "ARG=%~1"
if not defined ARG goto :fail_empty_folder
if "%ARG%"=="/?" goto :usage
if /i "%ARG%"=="/allusers" set "ALL=1"
if /i "%ARG%"=="/allusers" goto :shift
if /i "%ARG%"=="/quiet" set "QUIET=1"
if /i "%ARG%"=="/quiet" goto :shift
if "%ARG:~0,1%"=="/" goto :fail_option
if defined FOLDER goto :fail_two_folders
set "FOLDER=%~f1"
:shift
shift
goto :next_argument
:arguments_read

set "KEY=%RUN_USER%"
set "OTHER_KEY=%RUN_ALL%"
if defined ALL set "KEY=%RUN_ALL%"
if defined ALL set "OTHER_KEY=%RUN_USER%"
if not defined FOLDER if defined ALL set "FOLDER=%ProgramFiles%\Ravlok"
if not defined FOLDER set "FOLDER=%LOCALAPPDATA%\Ravlok"
rem One form of the folder: full, without a trailing backslash (but "C:\").
for %%i in ("%FOLDER%\Ravlok.exe") do set "EXE=%%~fi"
for %%i in ("%EXE%") do set "DIR=%%~dpi"
set "INI=%DIR%RavlokDat.ini"
set "FOLDER=%DIR%"
if not "%FOLDER:~-2%"==":\" set "FOLDER=%FOLDER:~0,-1%"

rem Everything is checked before anything is written.
if not exist "%SOURCE%Ravlok.exe" goto :fail_no_exe
if not exist "%INI%" if not exist "%SOURCE%RavlokDat.ini" goto :fail_no_ini
rem "folder\*" exists for a folder only (it holds "." at least).
set "FOLDER_THERE="
if exist "%DIR%*" set "FOLDER_THERE=1"
if not defined FOLDER_THERE if exist "%FOLDER%" goto :fail_not_folder
if not defined ALL goto :rights_checked
rem Writing the machine's key needs administrator rights: a key made and
rem removed at once below it shows whether they are there.
"%REG%" add "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
if errorlevel 1 goto :fail_rights
"%REG%" delete "%RUN_ALL%\Ravlok install check" /f >nul 2>&1
:rights_checked

set "MADE="
if defined FOLDER_THERE goto :folder_ready
mkdir "%FOLDER%" 2>nul
if not exist "%DIR%*" goto :fail_make_folder
set "MADE=1"
:folder_ready

rem A Ravlok that runs from the folder holds its Ravlok.exe, so the same file
rem (same size, same time) is left as it is instead of failing to copy. The
rem results are checked, not the exit status of cmd.exe's own commands: md
rem leaves the error level as it was when it succeeds.
set "EXE_COPIED="
set "STAMP_NEW=new"
set "STAMP_OLD=old"
for %%i in ("%SOURCE%Ravlok.exe") do set "STAMP_NEW=%%~zi %%~ti"
if exist "%EXE%" for %%i in ("%EXE%") do set "STAMP_OLD=%%~zi %%~ti"
if "%STAMP_OLD%"=="%STAMP_NEW%" goto :exe_ready
copy /b /y "%SOURCE%Ravlok.exe" "%EXE%" >nul
if exist "%EXE%" for %%i in ("%EXE%") do set "STAMP_OLD=%%~zi %%~ti"
if not "%STAMP_OLD%"=="%STAMP_NEW%" goto :fail_copy_exe
set "EXE_COPIED=1"
:exe_ready

rem A RavlokDat.ini already there is the user's configuration: never replaced.
set "INI_COPIED="
if exist "%INI%" goto :ini_ready
copy /b "%SOURCE%RavlokDat.ini" "%INI%" >nul
if not exist "%INI%" goto :fail_copy_ini
set "INI_COPIED=1"
:ini_ready

rem Delayed expansion only here, where the path stands next to its quotes: a
rem "&" or "^" in a folder name is then data, not syntax.
setlocal EnableDelayedExpansion
"!REG!" add "!KEY!" /v Ravlok /t REG_SZ /d "\"!EXE!\"" /f >nul
set "RESULT=!errorlevel!"
endlocal & set "RESULT=%RESULT%"
if not "%RESULT%"=="0" goto :fail_entry

rem Both entries would start two copies at sign-in.
"%REG%" query "%OTHER_KEY%" /v Ravlok >nul 2>&1
if errorlevel 1 goto :entry_alone
>&2 echo Note: %OTHER_KEY% holds a "Ravlok" entry too, so Ravlok starts twice at sign-in.
if defined ZH >&2 echo 注意：%OTHER_KEY% 中也有"Ravlok"启动项，登录时 Ravlok 会启动两次。
if defined ALL >&2 echo Remove the current user's one with uninstall.cmd.
if defined ZH if defined ALL >&2 echo 请用 uninstall.cmd 删除当前用户的启动项。
if not defined ALL >&2 echo Remove the one for all users with uninstall.cmd /allusers.
if defined ZH if not defined ALL >&2 echo 请用 uninstall.cmd /allusers 删除所有用户的启动项。
:entry_alone

if defined QUIET exit /b 0
echo Ravlok is installed in "%FOLDER%".
if defined ZH echo Ravlok 已安装到"%FOLDER%"。
if defined EXE_COPIED echo   Ravlok.exe      copied
if not defined EXE_COPIED echo   Ravlok.exe      already there, the same file
if defined INI_COPIED echo   RavlokDat.ini   the sample settings: set them up in Notepad
if not defined INI_COPIED echo   RavlokDat.ini   kept as it was: an existing one is never replaced
if defined ZH if defined EXE_COPIED echo   Ravlok.exe      已复制
if defined ZH if not defined EXE_COPIED echo   Ravlok.exe      已存在，为同一文件
if defined ZH if defined INI_COPIED echo   RavlokDat.ini   设置文件示例：请用记事本设置
if defined ZH if not defined INI_COPIED echo   RavlokDat.ini   保持不变（已有的设置文件不会被替换）
if defined ALL echo It starts at every sign-in of every user of this computer, from:
if not defined ALL echo It starts at every sign-in of the current user, from:
if defined ZH if defined ALL echo 本机每个用户每次登录时都会启动它，启动项为：
if defined ZH if not defined ALL echo 当前用户每次登录时都会启动它，启动项为：
echo   %KEY%
echo   Ravlok = "%EXE%"
echo Check it with:  reg query "%KEY%" /v Ravlok
if defined ZH echo 查看启动项：  reg query "%KEY%" /v Ravlok
exit /b 0

:usage
echo Installs Ravlok and makes it start when a user signs in.
echo   install.cmd [folder] [/allusers] [/quiet]
echo   folder     where Ravlok.exe goes; by default %%LOCALAPPDATA%%\Ravlok,
echo              or %%ProgramFiles%%\Ravlok with /allusers
echo   /allusers  start it for every user of this computer (needs administrator rights)
echo   /quiet     print nothing unless something fails
echo A RavlokDat.ini already in the folder is kept. Remove the entry with uninstall.cmd.
if not defined ZH exit /b 0
echo 安装 Ravlok，并使其在用户登录时自动启动。
echo   folder     Ravlok.exe 的安装文件夹；默认为 %%LOCALAPPDATA%%\Ravlok，
echo              使用 /allusers 时为 %%ProgramFiles%%\Ravlok
echo   /allusers  对本机所有用户生效（需要管理员权限）
echo   /quiet     除出错外不显示任何信息
echo 文件夹中已有的 RavlokDat.ini 保持不变。用 uninstall.cmd 删除启动项。
exit /b 0

:fail_option
>&2 echo install.cmd: unknown option "%ARG%". Nothing was changed. See: install.cmd /?
if defined ZH >&2 echo install.cmd：无法识别的选项"%ARG%"。未做任何更改。参见 install.cmd /?
exit /b 1

:fail_two_folders
>&2 echo install.cmd: two folders given, "%FOLDER%" and "%ARG%". Nothing was changed. See: install.cmd /?
if defined ZH >&2 echo install.cmd：指定了两个文件夹："%FOLDER%"和"%ARG%"。未做任何更改。参见 install.cmd /?
exit /b 1

:fail_empty_folder
>&2 echo install.cmd: the folder given is empty (""). Nothing was changed. See: install.cmd /?
if defined ZH >&2 echo install.cmd：指定的文件夹为空（""）。未做任何更改。参见 install.cmd /?
exit /b 1

:fail_no_exe
>&2 echo install.cmd: Ravlok.exe is missing beside install.cmd, in "%SOURCE%". Unpack the whole ZIP and run install.cmd from there. Nothing was changed.
if defined ZH >&2 echo install.cmd：install.cmd 所在的文件夹"%SOURCE%"中缺少 Ravlok.exe。请解压整个 ZIP 文件，再从解压出的文件夹运行 install.cmd。未做任何更改。
exit /b 2

:fail_no_ini
>&2 echo install.cmd: RavlokDat.ini is missing beside install.cmd, in "%SOURCE%", and "%FOLDER%" has none either. Unpack the whole ZIP and run install.cmd from there. Nothing was changed.
if defined ZH >&2 echo install.cmd：install.cmd 所在的文件夹"%SOURCE%"中缺少 RavlokDat.ini，"%FOLDER%"中也没有。请解压整个 ZIP 文件，再从解压出的文件夹运行 install.cmd。未做任何更改。
exit /b 2

:fail_rights
>&2 echo install.cmd: installing for all users (/allusers) needs administrator rights, and they are missing: %RUN_ALL% cannot be written. Run install.cmd from a command prompt opened with "Run as administrator". Nothing was changed.
if defined ZH >&2 echo install.cmd：为所有用户安装（/allusers）需要管理员权限，当前没有：无法写入 %RUN_ALL%。请在以"以管理员身份运行"打开的命令提示符中运行 install.cmd。未做任何更改。
exit /b 3

:fail_not_folder
>&2 echo install.cmd: "%FOLDER%" is a file, not a folder. Nothing was changed.
if defined ZH >&2 echo install.cmd："%FOLDER%"是一个文件，不是文件夹。未做任何更改。
exit /b 4

:fail_make_folder
>&2 echo install.cmd: the folder "%FOLDER%" cannot be made (no rights there, or no such drive). Nothing was changed.
if defined ZH >&2 echo install.cmd：无法创建文件夹"%FOLDER%"（没有权限或没有该驱动器）。未做任何更改。
exit /b 4

:fail_copy_exe
if defined MADE rd /s /q "%FOLDER%" 2>nul
if not exist "%EXE%" goto :fail_write_folder
>&2 echo install.cmd: Ravlok.exe in "%FOLDER%" cannot be replaced: it is in use (a Ravlok started from there still runs) or read-only. A running Ravlok ends by itself at the end of its work period: run install.cmd again then, or end Ravlok.exe in Task Manager first. Nothing was changed.
if defined ZH >&2 echo install.cmd：无法替换"%FOLDER%"中的 Ravlok.exe：该文件正在使用（从该文件夹启动的 Ravlok 仍在运行）或为只读。运行中的 Ravlok 会在工作时长结束后自行退出：届时再运行 install.cmd，或先在任务管理器中结束 Ravlok.exe。未做任何更改。
exit /b 5

:fail_copy_ini
if defined MADE rd /s /q "%FOLDER%" 2>nul
if defined MADE goto :fail_write_folder
>&2 echo install.cmd: RavlokDat.ini cannot be written into "%FOLDER%" (no rights there, or the disk is full). No start-up entry was written.
if defined ZH >&2 echo install.cmd：无法向"%FOLDER%"写入 RavlokDat.ini（没有权限或磁盘已满）。未写入启动项。
exit /b 4

:fail_write_folder
>&2 echo install.cmd: files cannot be written into "%FOLDER%" (no rights there, or the disk is full). Nothing was changed.
if defined ZH >&2 echo install.cmd：无法向"%FOLDER%"写入文件（没有权限或磁盘已满）。未做任何更改。
exit /b 4

:fail_entry
>&2 echo install.cmd: the start-up entry cannot be written to %KEY%. Ravlok.exe and RavlokDat.ini are in "%FOLDER%", but Ravlok will not start at sign-in.
if defined ZH >&2 echo install.cmd：无法写入启动项 %KEY%。Ravlok.exe 和 RavlokDat.ini 已在"%FOLDER%"中，但登录时 Ravlok 不会启动。
exit /b 6
