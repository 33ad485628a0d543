@echo off
rem Builds the example project in a scratch folder, so that the example
rem stays as it is: tesk build makes the complete patch from the table and
rem the text, then textdump gives the text back from the packed text.
rem   demo.bat FOLDER_WITH_THE_PROGRAMS
setlocal
if "%~1"=="" (
  echo usage: demo.bat FOLDER_WITH_THE_PROGRAMS
  exit /b 1
)
set "BIN=%~f1"
set "SCRATCH=%TEMP%\tesk-demo"
if exist "%SCRATCH%" rmdir /s /q "%SCRATCH%"
mkdir "%SCRATCH%"
copy /b "%~dp0intro.tbl" "%SCRATCH%\intro.tbl" >nul
copy /b "%~dp0intro.txt" "%SCRATCH%\intro.txt" >nul
copy /b "%~dp0tesk.toml" "%SCRATCH%\tesk.toml" >nul
cd /d "%SCRATCH%"
echo Working in %SCRATCH%

echo == tesk build
"%BIN%\tesk.exe" build
if errorlevel 1 exit /b 1

echo == textdump --from huf --base 1F4000 ..\intro.tbl intro, in build\
cd build
"%BIN%\textdump.exe" --from huf --base 1F4000 ..\intro.tbl intro > ..\intro-back.txt
if errorlevel 1 exit /b 1
cd ..
fc /b intro-back.txt intro.txt >nul
if errorlevel 1 (
  echo intro-back.txt differs from intro.txt
  exit /b 1
)
echo intro-back.txt is intro.txt byte for byte: the packed text holds the translated text.
