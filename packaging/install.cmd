@echo off
rem Ravlok @PROJECT_VERSION@ - install.cmd [folder] [/allusers] [/quiet] [/settings]
rem Copies Ravlok.exe, and the RavlokDat.ini beside this script when the
rem folder has none, into the folder and makes Ravlok start at sign-in: the
rem value "Ravlok" of the Run key of the current user, or of the machine with
rem /allusers, holding the full path of Ravlok.exe in double quotes
rem (unquoted, a path with blanks would start "C:\Program.exe" first), and
rem RavlokEvents.dll, the messages of the events Ravlok reports to the
rem Application log; with /allusers it also registers the event source
rem "Ravlok" that names that DLL, which only an administrator can. With
rem /settings the RavlokDat.ini beside this script replaces the installed one,
rem which is kept as RavlokDat.ini.bak (settings the same as the installed
rem ones change nothing, so the backup of those before stays); /settings
rem without a folder goes to the folder of the Ravlok.exe the existing entry
rem names. Running it again gives the same result. An entry that named
rem another Ravlok.exe is said to be replaced, a folder outside the Program
rem Files folders with /allusers is pointed out, and an entry in the other
rem Run key (Ravlok would start twice) is said: all on standard error, also
rem with /quiet.
rem Exit codes: 0 done; 1 wrong arguments; 2 a file is missing beside this
rem script (compare.js is needed only with /settings); 3 /allusers without
rem administrator rights; 4 the folder cannot be made or written;
rem 5 Ravlok.exe in the folder cannot be replaced (in use); 6 the start-up
rem entry cannot be written, or does not read back as the Ravlok.exe
rem installed (the entry there before is put back), or the event source does
rem not read back as the RavlokEvents.dll installed; 7 /settings without a
rem folder and no entry naming an installed Ravlok.exe. On every
rem failure it says why on standard error, also with /quiet; with /quiet it
rem prints nothing else but the notes above.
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
rem Information, warning and error.
set "TYPES_SUPPORTED=7"
rem A 32-bit cmd.exe on 64-bit Windows (as some deployment tools start) sees
rem the 32-bit view of the machine's keys; the native reg.exe writes the key
rem that uninstall.cmd and Windows read. A "reg query" typed at such a prompt
rem reads that key only with /reg:64.
set "REG=%SystemRoot%\System32\reg.exe"
set "VIEW="
if exist "%SystemRoot%\Sysnative\reg.exe" set "VIEW= /reg:64"
if defined VIEW set "REG=%SystemRoot%\Sysnative\reg.exe"
set "FIND=%SystemRoot%\System32\find.exe"
set "CSCRIPT=%SystemRoot%\System32\cscript.exe"
set "SOURCE=%~dp0"

set "FOLDER="
set "ALL="
set "SETTINGS="
set "QUIET="
:next_argument
if "%~1"=="" if [%1]==[] goto :arguments_read
set "ARG=%~1"
if not defined ARG goto :fail_empty_folder
if "%ARG%"=="/?" goto :usage
if /i "%ARG%"=="/allusers" set "ALL=1"
if /i "%ARG%"=="/allusers" goto :shift
if /i "%ARG%"=="/settings" set "SETTINGS=1"
if /i "%ARG%"=="/settings" goto :shift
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

rem The entry there before, read before anything is written: the Ravlok.exe
rem it names, as this console shows it.
set "WORK=%TEMP%\Ravlok install %RANDOM%%RANDOM%"
set "ENTRY_BEFORE="
set "OLD_EXE="
set "OLD_DIR="
"%REG%" query "%KEY%" /v Ravlok >nul 2>&1
if not errorlevel 1 set "ENTRY_BEFORE=1"
if defined ENTRY_BEFORE call :read_entry

rem /settings alone brings new settings to the installed Ravlok, wherever it is.
if defined FOLDER goto :folder_chosen
if not defined SETTINGS goto :default_folder
if not defined ENTRY_BEFORE goto :fail_settings_no_entry
if not defined OLD_DIR goto :fail_settings_unread
set "FOLDER=%OLD_DIR%."
goto :folder_chosen
:default_folder
if defined ALL set "FOLDER=%ProgramFiles%\Ravlok"
if not defined FOLDER set "FOLDER=%LOCALAPPDATA%\Ravlok"
:folder_chosen
rem One form of the folder: full, without a trailing backslash (but "C:\").
for %%i in ("%FOLDER%\Ravlok.exe") do set "EXE=%%~fi"
for %%i in ("%EXE%") do set "DIR=%%~dpi"
set "INI=%DIR%RavlokDat.ini"
set "DLL=%DIR%RavlokEvents.dll"
set "BAK=%DIR%RavlokDat.ini.bak"
set "FOLDER=%DIR%"
if not "%FOLDER:~-2%"==":\" set "FOLDER=%FOLDER:~0,-1%"

rem Only administrators can write below the Program Files folders; whoever
rem can write another folder chooses what Ravlok starts for every user.
set "PROTECTED="
if defined ALL call :below "%ProgramFiles%"
if defined ALL call :below "%ProgramFiles(x86)%"
if defined ALL call :below "%ProgramW6432%"

rem Everything is checked before anything is written.
if not exist "%SOURCE%Ravlok.exe" goto :fail_no_exe
if not exist "%SOURCE%RavlokEvents.dll" goto :fail_no_dll
if defined SETTINGS if not exist "%SOURCE%RavlokDat.ini" goto :fail_no_settings
if defined SETTINGS if not exist "%SOURCE%compare.js" goto :fail_no_compare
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

rem Whether the entry names another Ravlok.exe (the same in another letter
rem case, or as the console shows it, is no other).
set "MOVED="
if not defined ENTRY_BEFORE goto :entry_compared
set "NAMED="
"%REG%" query "%KEY%" /v Ravlok 2>nul | "%FIND%" "%EXE%" >nul 2>&1
if not errorlevel 1 set "NAMED=1"
if /i "%OLD_EXE%"=="%EXE%" set "NAMED=1"
rem (The comparison's own helper starts say nothing: a start cmd.exe could not
rem make leaves NAMED unset, and this script says what it decided.)
if not defined NAMED call :compare_shown 2>nul
if not defined NAMED set "MOVED=1"
:entry_compared

set "MADE="
if defined FOLDER_THERE goto :folder_ready
mkdir "%FOLDER%" >nul 2>&1
if not exist "%DIR%*" goto :fail_make_folder
set "MADE=1"
:folder_ready

rem A Ravlok that runs from the folder holds its Ravlok.exe, so the same file
rem (same size, same time) is left as it is instead of failing to copy. The
rem results are checked, not the exit status of cmd.exe's own commands: md
rem leaves the error level as it was when it succeeds. Their own messages
rem are not shown: this script says what failed.
set "EXE_THERE="
if exist "%EXE%" set "EXE_THERE=1"
set "EXE_COPIED="
set "STAMP_NEW=new"
set "STAMP_OLD=old"
for %%i in ("%SOURCE%Ravlok.exe") do set "STAMP_NEW=%%~zi %%~ti"
if defined EXE_THERE for %%i in ("%EXE%") do set "STAMP_OLD=%%~zi %%~ti"
if "%STAMP_OLD%"=="%STAMP_NEW%" goto :exe_ready
copy /b /y "%SOURCE%Ravlok.exe" "%EXE%" >nul 2>&1
if exist "%EXE%" for %%i in ("%EXE%") do set "STAMP_OLD=%%~zi %%~ti"
if not "%STAMP_OLD%"=="%STAMP_NEW%" goto :fail_copy_exe
set "EXE_COPIED=1"
:exe_ready

set "DLL_THERE="
if exist "%DLL%" set "DLL_THERE=1"
set "DLL_COPIED="
set "STAMP_NEW=new"
set "STAMP_OLD=old"
for %%i in ("%SOURCE%RavlokEvents.dll") do set "STAMP_NEW=%%~zi %%~ti"
if defined DLL_THERE for %%i in ("%DLL%") do set "STAMP_OLD=%%~zi %%~ti"
if "%STAMP_OLD%"=="%STAMP_NEW%" goto :dll_ready
copy /b /y "%SOURCE%RavlokEvents.dll" "%DLL%" >nul 2>&1
if exist "%DLL%" for %%i in ("%DLL%") do set "STAMP_OLD=%%~zi %%~ti"
if not "%STAMP_OLD%"=="%STAMP_NEW%" goto :fail_copy_dll
set "DLL_COPIED=1"
:dll_ready

rem A RavlokDat.ini already there is the user's configuration: replaced only
rem with /settings, and then kept as RavlokDat.ini.bak. The same settings
rem again change nothing: the backup keeps the settings from before them.
rem (fc.exe is no comparison under Wine, where these scripts are tested: it
rem finds any two files the same. compare.js reads both through Windows
rem Script Host and says "same bytes" only when they are.)
set "INI_COPIED="
set "INI_REPLACED="
set "INI_SAME="
set "BACKED_UP="
if not exist "%INI%" goto :copy_ini
if not defined SETTINGS goto :ini_ready
"%CSCRIPT%" //nologo "%SOURCE%compare.js" "%INI%" "%SOURCE%RavlokDat.ini" 2>nul | "%FIND%" "same bytes" >nul 2>&1
if not errorlevel 1 set "INI_SAME=1"
if defined INI_SAME goto :ini_ready
set "STAMP_NEW=new"
set "STAMP_OLD=old"
for %%i in ("%INI%") do set "STAMP_NEW=%%~zi %%~ti"
copy /b /y "%INI%" "%BAK%" >nul 2>&1
if exist "%BAK%" for %%i in ("%BAK%") do set "STAMP_OLD=%%~zi %%~ti"
if not "%STAMP_OLD%"=="%STAMP_NEW%" goto :fail_backup_ini
set "BACKED_UP=1"
:copy_ini
set "STAMP_NEW=new"
set "STAMP_OLD=old"
for %%i in ("%SOURCE%RavlokDat.ini") do set "STAMP_NEW=%%~zi %%~ti"
copy /b /y "%SOURCE%RavlokDat.ini" "%INI%" >nul 2>&1
if exist "%INI%" for %%i in ("%INI%") do set "STAMP_OLD=%%~zi %%~ti"
if not "%STAMP_OLD%"=="%STAMP_NEW%" goto :fail_copy_ini
if defined BACKED_UP set "INI_REPLACED=1"
if not defined BACKED_UP set "INI_COPIED=1"
:ini_ready

rem For all users the event source is registered, read back like the entry:
rem its key names the RavlokEvents.dll installed. A key there before is kept
rem in a file first, to be put back if the install fails from here on.
set "EVENTS_WRITTEN="
set "EVENTS_SAVED="
if not defined ALL goto :events_ready
"%REG%" query "%EVENTS_KEY%" >nul 2>&1
if errorlevel 1 goto :register_events
set "EVENTS_SAVED=%WORK% event source.reg"
"%REG%" export "%EVENTS_KEY%" "%EVENTS_SAVED%" /y >nul 2>&1
if errorlevel 1 goto :fail_events
:register_events
set "EVENTS_WRITTEN=1"
"%REG%" add "%EVENTS_KEY%" /v EventMessageFile /t REG_EXPAND_SZ /d "%DLL%" /f >nul 2>&1
if errorlevel 1 goto :fail_events
"%REG%" add "%EVENTS_KEY%" /v TypesSupported /t REG_DWORD /d %TYPES_SUPPORTED% /f >nul 2>&1
if errorlevel 1 goto :fail_events
set "EVENTS_NAMED="
"%REG%" query "%EVENTS_KEY%" /v EventMessageFile 2>nul | "%FIND%" "%DLL%" >nul 2>&1
if not errorlevel 1 set "EVENTS_NAMED=1"
if not defined EVENTS_NAMED call :events_shown 2>nul
if not defined EVENTS_NAMED goto :fail_events
"%REG%" query "%EVENTS_KEY%" /v TypesSupported 2>nul | "%FIND%" "0x%TYPES_SUPPORTED%" >nul 2>&1
if errorlevel 1 goto :fail_events
:events_ready

rem The key as reg.exe exports it, every character as it is, to put back if
rem the new entry does not read back; kept in %TEMP% only from here on.
set "SAVED="
if defined ENTRY_BEFORE "%REG%" export "%KEY%" "%WORK%.reg" /y >nul 2>&1
if defined ENTRY_BEFORE if not errorlevel 1 if exist "%WORK%.reg" set "SAVED=1"
rem The path stands outside cmd.exe's quotes here (reg.exe reads \" as a
rem quote), so "^" and "&" in it are escaped to stay data, not syntax.
set "ENTRY=%EXE:^=^^%"
set "ENTRY=%ENTRY:&=^&%"
"%REG%" add "%KEY%" /v Ravlok /t REG_SZ /d "\"%ENTRY%\"" /f >nul 2>&1
if errorlevel 1 goto :fail_entry
rem Read back: the entry must name the Ravlok.exe just installed, and that
rem file must be there (a prompt that mangles the path must not leave an
rem entry that fails at every sign-in).
set "NAMED="
"%REG%" query "%KEY%" /v Ravlok 2>nul | "%FIND%" "%EXE%" >nul 2>&1
if not errorlevel 1 set "NAMED=1"
if not defined NAMED call :compare_shown 2>nul
if not defined NAMED goto :fail_entry_read
if not exist "%EXE%" goto :fail_entry_read
if defined EVENTS_SAVED del /f /q "%EVENTS_SAVED%" >nul 2>&1
if defined SAVED del /f /q "%WORK%.reg" >nul 2>&1

rem Said also with /quiet: what a deployment must know of what it changed.
if defined MOVED call :tell_moved
if defined ALL if not defined PROTECTED call :tell_unprotected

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
if defined INI_COPIED echo   RavlokDat.ini   copied from beside install.cmd: check its settings in Notepad
if defined INI_REPLACED echo   RavlokDat.ini   replaced by the one beside install.cmd; the one before is RavlokDat.ini.bak
if defined INI_SAME echo   RavlokDat.ini   already the same as the one beside install.cmd: nothing changed
if not defined INI_COPIED if not defined INI_REPLACED if not defined INI_SAME echo   RavlokDat.ini   kept as it was; install.cmd /settings replaces it
if defined ZH if defined EXE_COPIED echo   Ravlok.exe      已复制
if defined ZH if not defined EXE_COPIED echo   Ravlok.exe      已存在，为同一文件
if defined ZH if defined INI_COPIED echo   RavlokDat.ini   已从 install.cmd 所在文件夹复制：请用记事本检查其中的设置
if defined ZH if defined INI_REPLACED echo   RavlokDat.ini   已由 install.cmd 所在文件夹中的文件替换；原文件保存为 RavlokDat.ini.bak
if defined ZH if defined INI_SAME echo   RavlokDat.ini   与 install.cmd 所在文件夹中的文件相同：未做任何更改
if defined ZH if not defined INI_COPIED if not defined INI_REPLACED if not defined INI_SAME echo   RavlokDat.ini   保持不变（install.cmd /settings 会替换它）
if defined ALL echo It starts at every sign-in of every user of this computer, from:
if not defined ALL echo It starts at every sign-in of the current user, from:
if defined ZH if defined ALL echo 本机每个用户每次登录时都会启动，启动项为：
if defined ZH if not defined ALL echo 当前用户每次登录时都会启动，启动项为：
echo   %KEY%
echo   Ravlok = "%EXE%"
set "CHECK=reg query "%KEY%" /v Ravlok"
if defined ALL set "CHECK=%CHECK%%VIEW%"
echo Check it with:  %CHECK%
if defined ZH echo 查看命令：  %CHECK%
exit /b 0

:read_entry
rem The entry's data as reg.exe prints it, without its quotes, through a file:
rem for /f would garble its characters outside ASCII, set /p keeps them. Sets
rem OLD_EXE, and OLD_DIR when that file is there.
"%REG%" query "%KEY%" /v Ravlok 2>nul | "%FIND%" "REG_SZ" >"%WORK%.txt" 2>nul
set "LINE="
rem (Wine prints a blank for the empty prompt: not on standard output.)
set /p LINE=<"%WORK%.txt" >nul 2>&1
del /f /q "%WORK%.txt" >nul 2>&1
if not defined LINE exit /b 0
set "LINE=%LINE:"=%"
set "OLD_EXE=%LINE:*REG_SZ    =%"
if not exist "%OLD_EXE%" exit /b 0
if exist "%OLD_EXE%\*" exit /b 0
for %%i in ("%OLD_EXE%") do set "OLD_DIR=%%~dpi"
exit /b 0

:tell_moved
>&2 echo Note: the start-up entry in %KEY% named "%OLD_EXE%"; it now names "%EXE%". The copy there stays as it is: delete its folder if it is no longer needed.
if defined ZH >&2 echo 注意：%KEY% 中的启动项原先指向"%OLD_EXE%"，现在指向"%EXE%"。原处的副本保持不变：如不再需要，请删除其所在的文件夹。
exit /b 0

:tell_unprotected
>&2 echo Note: whoever can write to "%FOLDER%" chooses what program Ravlok starts for every user of this computer. Use a folder only administrators can write to, such as one below "%ProgramFiles%".
if defined ZH >&2 echo 注意：能写入"%FOLDER%"的人就能决定 Ravlok 为本机每个用户启动什么程序。请使用只有管理员才能写入的文件夹，例如"%ProgramFiles%"下的文件夹。
exit /b 0

:compare_shown
rem reg.exe prints the entry in the console's code page, which may lack
rem characters of the path ("?" instead): then the path is compared as that
rem code page shows it. Sets NAMED when the two are the same.
set "SHOWN_EXE=exe"
set "SHOWN_ENTRY=entry"
for /f "delims=" %%p in ('echo "%EXE%"') do set "SHOWN_EXE=%%~p"
for /f "tokens=2,*" %%a in ('call "%REG%" query "%KEY%" /v Ravlok 2^>nul') do if "%%a"=="REG_SZ" set "SHOWN_ENTRY=%%~b"
if "%SHOWN_EXE%"=="%SHOWN_ENTRY%" set "NAMED=1"
exit /b 0

:events_shown
rem As :compare_shown, for the event source's message file. Sets
rem EVENTS_NAMED when the two are the same.
set "SHOWN_DLL=dll"
set "SHOWN_FILE=file"
for /f "delims=" %%p in ('echo "%DLL%"') do set "SHOWN_DLL=%%~p"
for /f "tokens=2,*" %%a in ('call "%REG%" query "%EVENTS_KEY%" /v EventMessageFile 2^>nul') do if "%%a"=="REG_EXPAND_SZ" set "SHOWN_FILE=%%b"
if "%SHOWN_DLL%"=="%SHOWN_FILE%" set "EVENTS_NAMED=1"
exit /b 0

:undo_events
rem Puts the event source back as it was: none, or the key kept in a file.
if not defined EVENTS_WRITTEN goto :events_undone
"%REG%" delete "%EVENTS_KEY%" /f >nul 2>&1
if defined EVENTS_SAVED "%REG%" import "%EVENTS_SAVED%" >nul 2>&1
:events_undone
if defined EVENTS_SAVED del /f /q "%EVENTS_SAVED%" >nul 2>&1
exit /b 0

:below
rem Sets PROTECTED when the folder is the one given or below it. (Wine's
rem cmd.exe has no substitution in delayed expansion: "call set" does it.)
if "%~1"=="" exit /b 0
set "ROOT=%~1"
set "TAIL=%FOLDER%\"
set "REST="
call set "REST=%%TAIL:*%ROOT%\=%%"
if /i "%ROOT%\%REST%"=="%TAIL%" set "PROTECTED=1"
exit /b 0

:undo_files
rem Takes back what this run put into the folder, and says so; a Ravlok.exe
rem it replaced stays the new one.
set "UNDONE=Nothing else was changed."
set "UNDONE_ZH=未做其他更改。"
if defined MADE rd /s /q "%FOLDER%" >nul 2>&1
if defined MADE exit /b 0
if defined INI_COPIED del /f /q "%INI%" >nul 2>&1
if defined INI_REPLACED copy /b /y "%BAK%" "%INI%" >nul 2>&1
if defined INI_REPLACED del /f /q "%BAK%" >nul 2>&1
if defined EXE_COPIED if not defined EXE_THERE del /f /q "%EXE%" >nul 2>&1
if defined DLL_COPIED if not defined DLL_THERE del /f /q "%DLL%" >nul 2>&1
if not defined EXE_COPIED exit /b 0
if not defined EXE_THERE exit /b 0
set "UNDONE=Ravlok.exe there is the new one; nothing else was changed."
set "UNDONE_ZH=该文件夹中的 Ravlok.exe 已是新版本；未做其他更改。"
exit /b 0

:usage
echo Installs Ravlok and makes it start when a user signs in.
echo   install.cmd [folder] [/allusers] [/quiet] [/settings]
echo   folder     where Ravlok.exe goes; by default %%LOCALAPPDATA%%\Ravlok,
echo              or %%ProgramFiles%%\Ravlok with /allusers
echo   /allusers  start it for every user of this computer, and register its event
echo              source in the Application log (needs administrator rights)
echo   /settings  replace the RavlokDat.ini in the folder with the one beside install.cmd;
echo              the one before is kept as RavlokDat.ini.bak (the same settings again
echo              change nothing); without a folder, in the folder of the Ravlok.exe
echo              the existing start-up entry names
echo   /quiet     print nothing unless something fails
echo Without /settings a RavlokDat.ini already in the folder is kept. Remove the entry with uninstall.cmd.
if not defined ZH exit /b 0
echo 安装 Ravlok，并使其在用户登录时自动启动。
echo   folder     Ravlok.exe 的安装文件夹，默认为 %%LOCALAPPDATA%%\Ravlok，
echo              使用 /allusers 时为 %%ProgramFiles%%\Ravlok
echo   /allusers  对本机所有用户生效，并在应用程序日志中注册其事件源（需要管理员权限）
echo   /settings  用 install.cmd 所在文件夹中的 RavlokDat.ini 替换安装文件夹中的文件，
echo              原文件保存为 RavlokDat.ini.bak（再次使用相同的设置不做任何更改）；
echo              不指定文件夹时，替换现有启动项所指的 Ravlok.exe 所在文件夹中的文件
echo   /quiet     除出错外不显示任何信息
echo 不用 /settings 时，文件夹中已有的 RavlokDat.ini 保持不变。用 uninstall.cmd 删除启动项。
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

:fail_no_dll
>&2 echo install.cmd: RavlokEvents.dll is missing beside install.cmd, in "%SOURCE%". Unpack the whole ZIP and run install.cmd from there. Nothing was changed.
if defined ZH >&2 echo install.cmd：install.cmd 所在的文件夹"%SOURCE%"中缺少 RavlokEvents.dll。请解压整个 ZIP 文件，再从解压出的文件夹运行 install.cmd。未做任何更改。
exit /b 2

:fail_no_ini
>&2 echo install.cmd: RavlokDat.ini is missing beside install.cmd, in "%SOURCE%", and "%FOLDER%" has none either. Unpack the whole ZIP and run install.cmd from there. Nothing was changed.
if defined ZH >&2 echo install.cmd：install.cmd 所在的文件夹"%SOURCE%"中缺少 RavlokDat.ini，"%FOLDER%"中也没有。请解压整个 ZIP 文件，再从解压出的文件夹运行 install.cmd。未做任何更改。
exit /b 2

:fail_no_settings
>&2 echo install.cmd: /settings installs the RavlokDat.ini beside install.cmd, and it is missing there, in "%SOURCE%". Nothing was changed.
if defined ZH >&2 echo install.cmd：/settings 安装 install.cmd 所在文件夹中的 RavlokDat.ini，但"%SOURCE%"中没有该文件。未做任何更改。
exit /b 2

:fail_no_compare
>&2 echo install.cmd: compare.js is missing beside install.cmd, in "%SOURCE%": /settings needs it to compare the new settings with the installed ones. Unpack the whole ZIP and run install.cmd from there. Nothing was changed.
if defined ZH >&2 echo install.cmd：install.cmd 所在的文件夹"%SOURCE%"中缺少 compare.js：/settings 需要用它比较新设置与已安装的设置。请解压整个 ZIP 文件，再从解压出的文件夹运行 install.cmd。未做任何更改。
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
if defined MADE rd /s /q "%FOLDER%" >nul 2>&1
if not exist "%EXE%" goto :fail_write_folder
>&2 echo install.cmd: Ravlok.exe in "%FOLDER%" cannot be replaced: it is in use (a Ravlok started from there still runs) or read-only. A running Ravlok ends by itself at the end of its work period: run install.cmd again then, or end Ravlok.exe in Task Manager first. Nothing was changed.
if defined ZH >&2 echo install.cmd：无法替换"%FOLDER%"中的 Ravlok.exe：该文件正在使用（从该文件夹启动的 Ravlok 仍在运行）或为只读。运行中的 Ravlok 会在工作时长结束后自行退出：届时再运行 install.cmd，或先在任务管理器中结束 Ravlok.exe。未做任何更改。
exit /b 5

:fail_copy_dll
call :undo_files
>&2 echo install.cmd: RavlokEvents.dll cannot be written into "%FOLDER%" (no rights there, the disk is full, or the Event Viewer holds the one there open). %UNDONE%
if defined ZH >&2 echo install.cmd：无法向"%FOLDER%"写入 RavlokEvents.dll（没有权限、磁盘已满，或事件查看器正打开着那里的文件）。%UNDONE_ZH%
exit /b 4

:fail_copy_ini
if defined MADE rd /s /q "%FOLDER%" >nul 2>&1
if defined MADE goto :fail_write_folder
if defined BACKED_UP copy /b /y "%BAK%" "%INI%" >nul 2>&1
>&2 echo install.cmd: RavlokDat.ini cannot be written into "%FOLDER%" (no rights there, or the disk is full). No start-up entry was written.
if defined ZH >&2 echo install.cmd：无法在"%FOLDER%"中写入 RavlokDat.ini（没有权限或磁盘已满）。未写入启动项。
exit /b 4

:fail_backup_ini
>&2 echo install.cmd: RavlokDat.ini in "%FOLDER%" cannot be kept as RavlokDat.ini.bak (no rights there, or the disk is full), so it is not replaced. No start-up entry was written.
if defined ZH >&2 echo install.cmd：无法把"%FOLDER%"中的 RavlokDat.ini 保存为 RavlokDat.ini.bak（没有权限或磁盘已满），因此未替换该文件。未写入启动项。
exit /b 4

:fail_write_folder
>&2 echo install.cmd: files cannot be written into "%FOLDER%" (no rights there, or the disk is full). Nothing was changed.
if defined ZH >&2 echo install.cmd：无法向"%FOLDER%"写入文件（没有权限或磁盘已满）。未做任何更改。
exit /b 4

:fail_events
call :undo_events
call :undo_files
>&2 echo install.cmd: the event source of the Application log cannot be registered at %EVENTS_KEY%, or does not name "%DLL%" when read back; it stays as it was, and no start-up entry was written. %UNDONE%
if defined ZH >&2 echo install.cmd：无法在 %EVENTS_KEY% 注册应用程序日志的事件源，或读回时不是"%DLL%"；事件源保持原样，未写入启动项。%UNDONE_ZH%
exit /b 6

:fail_entry
call :undo_events
if defined SAVED del /f /q "%WORK%.reg" >nul 2>&1
call :undo_files
>&2 echo install.cmd: the start-up entry cannot be written to %KEY%; an entry there before stays as it was. %UNDONE%
if defined ZH >&2 echo install.cmd：无法在 %KEY% 中写入启动项；原有的启动项保持不变。%UNDONE_ZH%
exit /b 6

:fail_entry_read
rem The entry there before is put back as it was exported.
"%REG%" delete "%KEY%" /v Ravlok /f >nul 2>&1
call :undo_events
if defined SAVED "%REG%" import "%WORK%.reg" >nul 2>&1
if defined SAVED del /f /q "%WORK%.reg" >nul 2>&1
set "LEFT="
"%REG%" query "%KEY%" /v Ravlok >nul 2>&1
if not errorlevel 1 set "LEFT=1"
set "KEPT=so it is removed: Ravlok does not start at sign-in"
set "KEPT_ZH=因此已删除：登录时 Ravlok 不会启动"
if defined ENTRY_BEFORE if defined LEFT set "KEPT=so the entry there before is put back"
if defined ENTRY_BEFORE if defined LEFT set "KEPT_ZH=因此已恢复原有的启动项"
if defined ENTRY_BEFORE if not defined LEFT set "KEPT=and the entry there before cannot be put back: Ravlok does not start at sign-in"
if defined ENTRY_BEFORE if not defined LEFT set "KEPT_ZH=且原有的启动项无法恢复：登录时 Ravlok 不会启动"
if not defined ENTRY_BEFORE if defined LEFT set "KEPT=and it cannot be removed: delete the value Ravlok there"
if not defined ENTRY_BEFORE if defined LEFT set "KEPT_ZH=且无法删除：请删除该处的 Ravlok 值"
call :undo_files
>&2 echo install.cmd: the start-up entry written to %KEY% does not name "%EXE%" when read back, or that file is not there (this command prompt may have changed a character of the folder's name, such as an exclamation mark), %KEPT%. Use a folder whose name has no such character. %UNDONE%
if defined ZH >&2 echo install.cmd：写入 %KEY% 的启动项读回时不是"%EXE%"，或该文件不存在（此命令提示符可能改动了文件夹名称中的字符，例如感叹号），%KEPT_ZH%。请使用名称中没有此类字符的文件夹。%UNDONE_ZH%
exit /b 6

:fail_settings_no_entry
>&2 echo install.cmd: /settings without a folder brings the settings to the Ravlok.exe the start-up entry in %KEY% names, and there is no such entry. Give the folder: install.cmd "folder" /settings. Nothing was changed.
if defined ZH >&2 echo install.cmd：不指定文件夹的 /settings 把设置装到 %KEY% 中启动项所指的 Ravlok.exe 旁，但没有这个启动项。请指定文件夹：install.cmd "文件夹" /settings。未做任何更改。
exit /b 7

:fail_settings_unread
>&2 echo install.cmd: /settings without a folder brings the settings to the Ravlok.exe the start-up entry in %KEY% names, and it names "%OLD_EXE%", which is not there (or this console cannot show its name). Give the folder: install.cmd "folder" /settings. Nothing was changed.
if defined ZH >&2 echo install.cmd：不指定文件夹的 /settings 把设置装到 %KEY% 中启动项所指的 Ravlok.exe 旁，但它指向的"%OLD_EXE%"不存在（或此控制台无法显示其名称）。请指定文件夹：install.cmd "文件夹" /settings。未做任何更改。
exit /b 7

:read_code_page
for /f "tokens=*" %%l in ('chcp 2^>nul') do set "CHCP=%%l"
exit /b 0
