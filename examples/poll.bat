@echo off
rem poll.bat: sends an empty poll message to ADDRESS with NOTA and says
rem what became of it, from NOTA's exit status (the errorlevel).
rem
rem   poll.bat 2:5020/200
rem
rem NOTA names the program. Unset, it is the nota.exe of the folder above
rem this one, as the ZIP unpacks them (nota.exe beside this examples
rem folder); set it to call another, for example in a scheduled task:
rem   set NOTA=C:\FIDO\nota-1.0.0-win64\nota.exe
rem
rem IF ERRORLEVEL n holds for a status of n or more, so the statuses are
rem tested from the highest down.
setlocal
if "%~1"=="" (
  echo usage: poll.bat ADDRESS
  exit /b 2
)
if not defined NOTA set NOTA=%~dp0..\nota.exe
"%NOTA%" PLK Sysop Sysop "%~1" "Poll message" < nul
if errorlevel 8 goto other
if errorlevel 7 goto incomplete
if errorlevel 6 goto other
if errorlevel 5 goto failed
if errorlevel 4 goto netmail
if errorlevel 3 goto address
if errorlevel 1 goto other
echo Poll for %~1 written.
exit /b 0

:incomplete
echo No poll for %~1: NOTA took its command line for incomplete (status 7).
exit /b 7

:failed
echo No poll for %~1: NOTA can't read its settings or couldn't write the message (status 5).
exit /b 5

:netmail
echo No poll for %~1: the netmail folder can't be used (status 4).
exit /b 4

:address
echo No poll: %~1 is not a FidoNet address (status 3).
exit /b 3

:other
echo No poll for %~1: NOTA ended with status %errorlevel%.
exit /b %errorlevel%
