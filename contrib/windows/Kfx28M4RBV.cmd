@echo off
rem Transfers one terminal's booking file with Kfx28M4RBV.exe; for a task
rem of the Windows Task Scheduler that starts it every few minutes:
rem
rem   Program:    C:\Kfx28M4RBV\Kfx28M4RBV.cmd
rem   Arguments:  DHWEB71S ZutCtrl C:\zut\AdminVR.ZutCtrl.dhweb71s.txt
rem   Settings:   "Do not start a new instance" if the task is still running
rem
rem The tool remembers a file it finished (FILE.kfx\pos) and sends nothing on a
rem second run of it; a file is still taken once, so that the next export
rem finds the name free and every file is kept for a look: renamed to
rem FILE.run (in its folder, beside DHWEB05S.TXT),
rem transferred, and renamed to FILE.YYYYMMDD-HHMMSS when the tool ends with
rem 0 or 2, together with its reject file, which then holds the bookings not
rem written (send that one once), its doubt file and its progress record
rem (FILE.kfx\pos, moved to FILE.YYYYMMDD-HHMMSS.kfx\pos).
rem On any other exit code
rem FILE.run stays and the next start runs the same command on it again,
rem which finishes it (exit code 4: "not finished, run the same command
rem again"); with 6 (waits for the operator) it sends nothing until the
rem step the tool's warning names is done. With neither FILE nor FILE.run present a start does nothing and
rem ends with 0.
rem
rem Everything the tool writes is appended to FILE.YYYY-MM-DD.log, one file
rem a day, in Windows-1252 like the tool's output. Ends with the tool's exit
rem code, which the Task Scheduler shows as "Last Run Result" (0x2, 0x4...);
rem with 4 when another run holds FILE.lock. KFX_TOOL names another .exe.
setlocal EnableExtensions DisableDelayedExpansion
chcp 1252 >nul
if "%~3"=="" (
  echo usage: %~nx0 SECTION TERMINAL FILE 1>&2
  exit /b 1
)
set "SECTION=%~1"
set "TERMINAL=%~2"
set "FILE=%~f3"
set "WORK=%~f3.run"
set "TOOL=%~dp0Kfx28M4RBV.exe"
if defined KFX_TOOL set "TOOL=%KFX_TOOL%"
call :now
set "LOG=%FILE%.%DAY%.log"

rem One run per file at a time: the block runs only while this process holds
rem FILE.lock open for writing, and Windows releases it however the run ends.
set "RC="
call :locked 2>nul 9>>"%FILE%.lock"
if not defined RC (
  echo %~nx0: %FILE%: another run holds %FILE%.lock 1>&2
  set "RC=4"
)
endlocal & exit /b %RC%

:locked
if not exist "%WORK%" (
  if not exist "%FILE%" (
    set "RC=0"
    goto :eof
  )
  rem Judged by the files, not by the error level, which Wine's move does
  rem not set.
  move "%FILE%" "%WORK%" >nul
  if not exist "%WORK%" (
    set "RC=4"
    goto :eof
  )
)
>>"%LOG%" echo ==== %DAY% %TIME% %TOOL% %SECTION% %TERMINAL% %WORK%
"%TOOL%" "%SECTION%" "%TERMINAL%" "%WORK%" >>"%LOG%" 2>&1
set "RC=%ERRORLEVEL%"
if "%RC%"=="0" goto finished
if "%RC%"=="2" goto finished
if "%RC%"=="6" goto waits
>>"%LOG%" echo ==== exit code %RC%: %WORK% stays for the next run
goto :eof

:waits
>>"%LOG%" echo ==== exit code 6: nothing sent, waits for the operator: do the step the tool's warning above names; %WORK% stays
goto :eof

:finished
rem FILE.run must not stay: the next start would send it again.
set "DONE=%FILE%.%STAMP%"
set "N=0"
:free_name
if exist "%DONE%" goto taken
if exist "%DONE%.bad" goto taken
if exist "%DONE%.doubt" goto taken
if exist "%DONE%.kfx" goto taken
if exist "%DONE%.pos" goto taken
goto rename
:taken
set /a N+=1
set "DONE=%FILE%.%STAMP%-%N%"
goto free_name
:rename
move "%WORK%" "%DONE%" >nul
if exist "%WORK%" (
  >>"%LOG%" echo ==== %WORK% could not be renamed: move it away by hand
  set "RC=3"
  goto :eof
)
if exist "%WORK%.bad" move "%WORK%.bad" "%DONE%.bad" >nul
if exist "%WORK%.doubt" move "%WORK%.doubt" "%DONE%.doubt" >nul
rem The record that the file is sent goes with it; the copy goes (the file
rem itself is kept), and the tool's lock (no other run is on the files at the
rem name). The folder stays while it holds anything else: an export waiting
rem at the name is an unfinished file, sent by the next run.
if exist "%WORK%.kfx\pos" (
  mkdir "%DONE%.kfx" 2>nul
  move "%WORK%.kfx\pos" "%DONE%.kfx\pos" >nul
)
for %%F in ("%WORK%.kfx\pos.2*") do (
  mkdir "%DONE%.kfx" 2>nul
  move "%%~fF" "%DONE%.kfx\" >nul
)
if exist "%WORK%.kfx\rest" del "%WORK%.kfx\rest" >nul 2>nul
if exist "%WORK%.kfx\lock" del "%WORK%.kfx\lock" >nul 2>nul
if exist "%WORK%.kfx" rmdir "%WORK%.kfx" 2>nul
>>"%LOG%" echo ==== exit code %RC%: file kept as %DONE%
goto :eof

rem Sets STAMP (YYYYMMDD-HHMMSS) and DAY (YYYY-MM-DD) from the clock,
rem whatever the date format of the locale: PowerShell, else wmic, else
rem %DATE% and %TIME% with their separators taken out.
:now
set "NOW="
for /f %%t in ('powershell -NoProfile -Command "Get-Date -Format yyyyMMddHHmmss" 2^>nul') do set "NOW=%%t"
if not defined NOW for /f "skip=1 tokens=1 delims=. " %%t in ('wmic os get localdatetime 2^>nul') do if not defined NOW set "NOW=%%t"
if not defined NOW (
  set "STAMP=%DATE:/=%-%TIME::=%"
  set "DAY=%DATE:/=-%"
  goto :eof
)
set "STAMP=%NOW:~0,8%-%NOW:~8,6%"
set "DAY=%NOW:~0,4%-%NOW:~4,2%-%NOW:~6,2%"
goto :eof
