#!/usr/bin/env bash
# `make test-windows-gui`: the Windows build's windows and installers under Wine on a virtual X screen
# (Xvfb), driven with xdotool; screenshots in <build>/screenshots. Needs the Qt of the cache for both
# architectures, which scripts/package-windows.sh builds the first time, so CI does not run it.
#
#   1. no script: the start window ("Orvandel") opens;        start-window.png
#   2. the help's three sample scripts, copied from the start window (Ctrl+A, Ctrl+C) and saved as
#      they stand, run as the daily, monthly and yearly jobs on journals in c:\journals\;
#   3. Tab, Space: "Make Scriptfile" shows the editor ("Make Script");   editor.png
#   4. a script with a bad Days line: the error box ("Kestrune"), then the start window;  error-box.png
#   5. on that desktop, without the windows: a failure started from a console goes to standard error
#      alone, neither a box nor the Event Log; started as Explorer starts it, into a box; plain-box.png
#   6. the 32-bit build in a 32-bit Wine: its start window and its editor; start-window-x86.png, editor-x86.png
#   7. the installer, silent: program, Start-menu entry, Event Log source;
#   8. the installed program run as a task nobody watches: a daily job whose archive unzip -t and
#      Python's zipfile read, then a failed job whose failure reaches the Event Log (Wine shows the
#      entry among its messages: err:eventlog);
#   9. the 32-bit installer beside it, and each uninstaller in turn: each takes away only its own
#      program and entries, and the Event Log source stays, on the other's program, while either is
#      installed.
#
#   WINDOWS_BUILD   the build folder (default build-windows-release)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=$(realpath -m "${WINDOWS_BUILD:-$root/build-windows-release}")
WINDOWS_BUILD=$build "$here/package-windows.sh" >/dev/null

version=$(sed -n 's/^#define ORVANDEL_VERSION "\([0-9]*\.[0-9]*\).*/\1/p' "$build/generated/Version.h")
stage=$build/dist/Orvandel-$version-windows-x64
setup=$build/dist/Orvandel-$version-windows-x64-setup.exe
stage32=$build/dist/Orvandel-$version-windows-x86
setup32=$build/dist/Orvandel-$version-windows-x86-setup.exe
shots=$build/screenshots
# Not in /tmp: Wine reads no sticky bit, and a privileged run refuses a folder in which everyone may
# rename files, as it reads /tmp.
scratch=$(mktemp -d "$build/wine-gui-XXXXXX")
wine_scratch=Z:${scratch//\//\\}  # the same folder, as Wine's drive Z: names it
rm -rf "$shots" && mkdir -p "$shots"

export WINEDEBUG=-all WINEPREFIX=$scratch/wine
mkdir -p "$WINEPREFIX"
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r display <&3
export DISPLAY=:$display
cleanup() { wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
cd "$scratch"  # where the runs make their working archives and job locks

fail() { echo "FAIL: $*" >&2; exit 1; }
# Waits (at most a minute) for a visible window whose title is exactly $1; prints its id. Asked again
# and again: a search that meets a window as it goes away fails with an X error.
window() {
  local id
  for _ in $(seq 120); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && echo "$id" && return 0
    sleep 0.5
  done
  return 1
}
# Waits (at most a minute) until window $1 is painted: a window is mapped before its parts are drawn,
# and the middle of it, all parts, shows more than two colours only once they are.
painted() {
  for _ in $(seq 600); do
    colours=$(import -window "$1" png:- 2>/dev/null | convert png:- -gravity center -crop 50%x50%+0+0 -format %k info: 2>/dev/null)
    [ "${colours:-0}" -gt 2 ] && return 0
    sleep 0.1
  done
  return 1
}
# The whole screen, once window $1 is painted, as $2.
shot() { painted "$1" || fail "window $1 was never drawn"; import -window root "$shots/$2"; echo "  $shots/$2"; }

# A daily job on the scratch folder's journals with Days $2, written to the script $1 (CR LF lines).
job() {
  printf '%s\\journals\\\r\n6\r\nDay\r\n%s\\archive\\\r\nAfter\r\nDay\r\n%s\r\nDelete\r\n' \
    "$wine_scratch" "$wine_scratch" "$2" >"$scratch/$1"
}

# One Wine server for the whole run, restarted between the steps to end their programs.
restart_wine() { wineserver -k 2>/dev/null || true; wineserver -w; wineserver -p; }

wineserver -p
wineboot -i >/dev/null 2>&1
# No window manager here: Wine draws the frames and captions itself, as Windows would.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1

echo "== The start window, started without a script"
wine "$stage/Orvandel.exe" &
disown  # ended with the Wine server
start=$(window Orvandel) || fail "no start window"
file -L "/proc/$(xdotool getwindowpid "$start")/exe" | grep -q "ELF 64-bit" || fail "the start window is not a 64-bit program's"
shot "$start" start-window.png

echo "== The help's sample scripts, copied from the start window and run as they stand"
# The help text has the focus first: select all of it and copy it, as a reader would.
xdotool windowfocus --sync "$start" key --clearmodifiers ctrl+a ctrl+c
drive_c=$WINEPREFIX/drive_c
for _ in $(seq 100); do  # the copy reaches the X clipboard when Wine has taken it
  xclip -o -selection clipboard 2>/dev/null | grep -q 'this is the name of my scriptfile' && break
  sleep 0.1
done
xclip -o -selection clipboard | python3 -c '
import re, sys
from pathlib import Path
lines = sys.stdin.read().replace("\r", "").split("\n")
samples = [(re.search(r"(\S+) \(this is the name", line).group(1), lines[i + 2:i + 10])
           for i, line in enumerate(lines) if line.endswith("(this is the name of my scriptfile)")]
assert len(samples) == 3, samples
for name, script in samples:
    Path(sys.argv[1], name).write_bytes("".join(f"{line}\r\n" for line in script).encode())
    print(f"  {name}: " + " | ".join(script))
' "$drive_c" || fail "no sample scripts in the copied help text"
mkdir -p "$drive_c/journals/daily" "$drive_c/journals/monthly" "$drive_c/journals/yearly"  # as a reader makes them
printf 'Table 4: two soups\r\n' >"$drive_c/journals/till_1.txt"
printf 'Table 7: trout, wine\r\n' >"$drive_c/journals/till_2.txt"
for sample in Daily Monthly Yearly; do  # from c:\, where their working archives and locks go
  (cd "$drive_c" && wine "$stage/Orvandel.exe" "C:\\$sample.txt") || fail "the help's $sample.txt failed"
done
# Each job zips what the one before stored: the year's archive holds the month's, which holds the day's.
yearly=$(ls "$drive_c"/journals/yearly/Year_*.zip) || fail "the yearly job stored nothing"
unzip -t "$yearly" | sed 's/^/  /'
python3 -c '
import io, sys, zipfile
def names(z, depth=0):
    for info in z.infolist():
        print("  " + "  " * depth + info.filename)
        if info.filename.endswith(".zip"):
            names(zipfile.ZipFile(io.BytesIO(z.read(info))), depth + 1)
        else:
            assert z.read(info).startswith(b"Table"), info.filename
names(zipfile.ZipFile(sys.argv[1]))
' "$yearly" || fail "the yearly archive does not hold the journals"
[ -z "$(find "$drive_c/journals" -maxdepth 2 -type f ! -name 'Year_*')" ] || fail "originals left after the jobs"

echo "== The editor, from \"Make Scriptfile\" (second in the keyboard order)"
xdotool windowfocus --sync "$start" key --clearmodifiers Tab space
editor=$(window "Make Script") || fail "no editor after Make Scriptfile"
shot "$editor" editor.png
restart_wine

echo "== The error box of a failed run on the desktop"
mkdir -p "$scratch/journals" "$scratch/archive"
echo "kept" >"$scratch/journals/a.txt"
job bad.txt yesterday
wine "$stage/Orvandel.exe" "$wine_scratch\\bad.txt" &
disown
box=$(window Kestrune) || fail "no error box"
shot "$box" error-box.png
xdotool windowfocus --sync "$box" key --clearmodifiers Return
window Orvandel >/dev/null || fail "no start window after the error box"
[ -f "$scratch/journals/a.txt" ] || fail "the original went after a failed run"
restart_wine

echo "== On that desktop, without the windows: standard error alone from a console, a box from Explorer"
# Into a file: the services Wine starts with this program would hold a pipe open.
set +e
ORVANDEL_WINDOWS_MODULE=absent.dll WINEDEBUG=-all,err+eventlog wine "$stage/Orvandel.exe" "$wine_scratch\\bad.txt" \
  >"$scratch/heard.log" 2>&1
code=$?
set -e
log=$(cat "$scratch/heard.log")
echo "$log" | sed 's/^/  /'
[ "$code" = 1 ] && grep -q "^Kestrune: 'yesterday'" <<<"$log" || fail "no failure on standard error, or exit code $code"
! grep -q "err:eventlog" <<<"$log" || fail "a failure seen on a desktop went to the Event Log too"
ORVANDEL_WINDOWS_MODULE=absent.dll wine cmd /c start "" "Z:${stage//\//\\}\\Orvandel.exe" "$wine_scratch\\bad.txt" &
disown
box=$(window Kestrune) || fail "no box for a failure started as Explorer starts it"
shot "$box" plain-box.png
xdotool windowfocus --sync "$box" key --clearmodifiers Return
restart_wine

echo "== The 32-bit build in a 32-bit Wine: the start window and the editor"
wineserver -k 2>/dev/null || true
wineserver -w
prefix64=$WINEPREFIX
export WINEPREFIX=$scratch/wine32 WINEARCH=win32
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
file "$stage32/Orvandel.exe" "$stage32/orvandel-windows.dll" | sed 's/^/  /'
wine "$stage32/Orvandel.exe" &
disown
start=$(window Orvandel) || fail "no 32-bit start window"
# Drawn by the 32-bit program: Wine names a window's process, here its 32-bit loader.
file -L "/proc/$(xdotool getwindowpid "$start")/exe" | grep -q "ELF 32-bit" || fail "the start window is not a 32-bit program's"
shot "$start" start-window-x86.png
xdotool windowfocus --sync "$start" key --clearmodifiers Tab space
editor=$(window "Make Script") || fail "no 32-bit editor after Make Scriptfile"
shot "$editor" editor-x86.png
wineserver -k 2>/dev/null || true
wineserver -w
export WINEPREFIX=$prefix64
unset WINEARCH
wineserver -p

echo "== The installer, silent"
wine "$setup" /S
installed=$WINEPREFIX/drive_c/Program\ Files/Orvandel
menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/Orvandel
for file in "$installed/Orvandel.exe" "$installed/orvandel-windows.dll" "$installed/platforms/qwindows.dll" \
  "$installed/examples/Orvandel-daily.xml" "$installed/Uninstall.exe" "$menu/Orvandel.lnk"; do
  [ -f "$file" ] || fail "the installer left no $file"
done
source_key='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Orvandel'
# The Event Log source's program: "64" or "32" for the build whose folder it names, "" without one.
source_of() {
  local source
  source=$(wine reg query "$source_key" /v EventMessageFile 2>/dev/null | tr -d '\r') || return 0
  grep -q 'Program Files (x86)\\Orvandel\\Orvandel.exe' <<<"$source" && echo 32 && return 0
  grep -q 'Program Files\\Orvandel\\Orvandel.exe' <<<"$source" && echo 64
  return 0
}
[ "$(source_of)" = 64 ] || fail "no Event Log source"
echo "  installed: $(cd "$installed" && find . -type f | sort | tr '\n' ' ')"

echo "== The installed program as a scheduled task: a daily job, then a failed one"
x86_64-w64-mingw32-g++-posix -O1 -static -municode "$root/tests/windows/HiddenDesktop.cpp" -o "$scratch/hidden.exe"
journals=$scratch/journals
job daily.txt -1
wine "$scratch/hidden.exe" "C:\\Program Files\\Orvandel\\Orvandel.exe" "$wine_scratch\\daily.txt" ||
  fail "the daily job failed"
archive=$(ls "$scratch"/archive/Day_*.zip) && [ -z "$(ls "$journals")" ] || fail "no archive, or originals left"
unzip -t "$archive" | sed 's/^/  /'
python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; print("  zipfile:", [(i.filename, i.file_size) for i in z.infolist()])' "$archive"
echo "kept" >"$journals/a.txt"
set +e
log=$(WINEDEBUG=-all,err+eventlog wine "$scratch/hidden.exe" "C:\\Program Files\\Orvandel\\Orvandel.exe" \
  "$wine_scratch\\bad.txt" 2>&1)
code=$?
set -e
echo "$log" | sed 's/^/  /'
[ "$code" = 1 ] && grep -q "err:eventlog:ReportEventW" <<<"$log" || fail "no Event Log entry, or exit code $code"

echo "== Both installers side by side, each uninstaller taking away its own"
installed32=$WINEPREFIX/drive_c/Program\ Files\ \(x86\)/Orvandel
# The uninstaller works from a copy of itself, which it starts and leaves: under a server that is
# not kept, the server's end is the sign that every program has ended.
uninstall() { wineserver -k && wineserver -w; wine "$1\\Uninstall.exe" /S; wineserver -w && wineserver -p; }
# What stands of both builds: "64 32" for both programs with their Start-menu entries, then the
# Event Log source's program.
both() {
  local standing=""
  [ -f "$installed/Orvandel.exe" ] && [ -f "$menu/Orvandel.lnk" ] && standing+="64 "
  [ -f "$installed32/Orvandel.exe" ] && [ -f "$menu/Orvandel (32-bit).lnk" ] && standing+="32 "
  echo "${standing}source:$(source_of)"
}
wine "$setup32" /S
[ "$(both)" = "64 32 source:32" ] || fail "with both installed: $(both)"
uninstall "C:\\Program Files (x86)\\Orvandel"
[ "$(both)" = "64 source:64" ] || fail "the 32-bit uninstaller took what it had not installed: $(both)"
[ -f "$menu/Uninstall Orvandel.lnk" ] || fail "the 32-bit uninstaller took the 64-bit build's uninstall entry"
wine "$setup32" /S
uninstall "C:\\Program Files\\Orvandel"
[ "$(both)" = "32 source:32" ] || fail "the 64-bit uninstaller took what it had not installed: $(both)"
uninstall "C:\\Program Files (x86)\\Orvandel"
[ "$(both)" = "source:" ] && [ ! -e "$menu" ] || fail "the uninstallers left $(both), or the Start-menu folder"
echo "  both installed, then each removed in turn: only its own went, the Event Log source with the last"
echo "PASS: the windows of both builds, the error boxes and both installers under Wine; screenshots in $shots"
