@ECHO OFF
REM POLL.BAT: sends an empty poll message to the node ADDRESS with NOTA
REM and says what became of it, from NOTA's exit status (the ERRORLEVEL).
REM
REM   POLL 2:5020/200
REM
REM NOTA.EXE is found as DOS finds a program: in the current directory or
REM on the PATH (for example SET PATH=C:\NOTA;%PATH% in AUTOEXEC.BAT).
REM
REM IF ERRORLEVEL n holds for a status of n or more, so the statuses are
REM tested from the highest down.
IF "%1"=="" GOTO USAGE
NOTA PLK Sysop Sysop %1 "Poll message" < NUL
IF ERRORLEVEL 8 GOTO OTHER
IF ERRORLEVEL 7 GOTO INCOMPLETE
IF ERRORLEVEL 6 GOTO OTHER
IF ERRORLEVEL 5 GOTO FAILED
IF ERRORLEVEL 4 GOTO NETMAIL
IF ERRORLEVEL 3 GOTO ADDRESS
IF ERRORLEVEL 1 GOTO OTHER
ECHO Poll for %1 written.
GOTO END

:USAGE
ECHO usage: POLL ADDRESS
GOTO END

:INCOMPLETE
ECHO No poll for %1: NOTA took its command line for incomplete (status 7).
GOTO END

:FAILED
ECHO No poll for %1: NOTA can't read its settings or couldn't write the message (status 5).
GOTO END

:NETMAIL
ECHO No poll for %1: NOTA can't use its netmail directory (status 4). NOTA /SETUP sets it.
GOTO END

:ADDRESS
ECHO No poll for %1: not a node address (status 3).
GOTO END

:OTHER
ECHO No poll for %1: NOTA ended with an unexpected status.

:END
