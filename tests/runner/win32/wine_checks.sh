#!/usr/bin/env bash
# Runs the Windows layer's checks under Wine in a fresh prefix and checks the program's
# resources with icoutils. Needs an X display whose screen is at least 2560x1600 (Wine
# clamps a window to the screen, and at 144 DPI the window is 1920x1080): run it through
#   xvfb-run -a -s "-screen 0 2560x1600x24" tests/runner/win32/wine_checks.sh build/mingw
# Exit code: the number of failed checks.
set -uo pipefail

build="${1:?usage: wine_checks.sh <mingw build folder>}"
checks="$build/tests/runner/win32/korvelin_win32_checks.exe"
standin="$build/tests/runner/win32/korvelin_standin.exe"

WINEPREFIX="$(mktemp -d)"
scratch="$(mktemp -d)"
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2>/dev/null; rm -rf "$WINEPREFIX" "$scratch"' EXIT

failures=0
check() { # name, condition already evaluated as $?
    if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
same() { # name, expected, actual
    [ "$2" = "$3" ]
    local ok=$?
    check "$1" $ok
    [ $ok -eq 0 ] || diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/     /'
}
has_line() { grep -qxF -- "$2" <<<"$1"; }

personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
set_theme() { wine reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f >/dev/null; }
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
    # The display's DPI is read when the Wine session starts.
    wineserver -k
    wineserver -w
}
# Runs the stand-in; its standard output in $out (without CRs), its error stream in
# $err, its exit code in $code.
standin() {
    out="$(wine "$standin" "$@" 2>"$scratch/err" | tr -d '\r')"
    code=${PIPESTATUS[0]}
    err="$(tr -d '\r' <"$scratch/err")"
}

wineboot -i >/dev/null 2>&1

echo "== the layer against Win32"
wine "$checks" | tr -d '\r'
layer=${PIPESTATUS[0]}
check "layer checks ($layer failed)" "$layer"

echo "== the stand-in runner"
set_theme 0
standin a "b c" ""
same 'arguments a "b c" "" give [a] [b c] []' $'argument [a]\nargument [b c]\nargument []' \
    "$(grep '^argument ' <<<"$out")"
has_line "$out" "com: joined"
check "COM joined before the window" $?
has_line "$out" "title bar: dark"
check "the registry's dark value reaches the setter as dark" $?
has_line "$out" "icon 101: loaded"
check "the window class gets icon 101" $?
has_line "$out" "dpi 96: window (10,10) 1280x720"
check "96 DPI: (10,10) 1280x720" $?
has_line "$out" "revealed by first frame"
check "a view that draws is revealed on its first frame" $?
same "closing the window ends with exit code 0" 0 "$code"

set_theme 1
KORVELIN_STANDIN_VIEW=blank KORVELIN_STANDIN_FALLBACK_MS=100 standin
same "no arguments give none" "" "$(grep '^argument ' <<<"$out")"
has_line "$out" "title bar: light"
check "a value other than 0 reaches the setter as light" $?
has_line "$out" "revealed by fallback"
check "a view that never draws is revealed by the fallback" $?
same "the revealed window ends with exit code 0" 0 "$code"

wine reg delete "$personalize" /v AppsUseLightTheme /f >/dev/null
KORVELIN_STANDIN_VIEW=fail standin
! grep -q '^title bar' <<<"$out"
check "a missing value leaves the title bar" $?
same "a view that cannot be created ends with exit code 1" 1 "$code"
same 'and "Failed to create view controller." on standard error' "Failed to create view controller." "$err"
! grep -q '^cloak' <<<"$out"
check "and no window is shown" $?

for case in "120 (12,12) 1600x900" "144 (15,15) 1920x1080"; do
    read -r dpi rect <<<"$case"
    set_dpi "$dpi"
    standin
    has_line "$out" "dpi $dpi: window $rect"
    check "$dpi DPI through the registry: $rect" $?
done

echo "== the program's resources"
headers="$(x86_64-w64-mingw32-objdump -p "$standin")"
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"
check "GUI subsystem" $?
resources="$(wrestool -l "$standin")"
grep -q -- '--type=14 --name=101 ' <<<"$resources"
check "icon group 101" $?
wrestool -x --type=14 --name=101 "$standin" -o "$scratch/icon.ico"
same "icon sizes 16 to 256, 32 bits" "$(printf -- '--width=%s --height=%s --bit-depth=32\n' 16 16 24 24 32 32 48 48 64 64 128 128 256 256)" \
    "$(icotool -l "$scratch/icon.ico" | grep -o -- '--width=[0-9]* --height=[0-9]* --bit-depth=[0-9]*')"
manifest="$(wrestool -x --raw --type=24 --name=1 "$standin")"
grep -q '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' <<<"$manifest"
check "manifest: asInvoker without UI access" $?
grep -q '>PerMonitorV2</dpiAwareness>' <<<"$manifest"
check "manifest: PerMonitorV2" $?
grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' <<<"$manifest"
check "manifest: Windows 10" $?
# The version block's texts are UTF-16; without their zero bytes they read as ASCII.
version="$(wrestool -x --raw --type=16 "$standin" | tr -d '\000')"
for entry in FileVersion1.1.9+29 ProductVersion1.1.9+29 ProductNamekorvelin InternalNamekorvelin \
    FileDescriptionkorvelin OriginalFilenamekorvelin.exe; do
    grep -aq -- "$entry" <<<"$version"
    check "version text $entry" $?
done
# VS_FIXEDFILEINFO: signature, structure version, then file and product version 1.1.9.29.
numbers="$(wrestool -x --raw --type=16 "$standin" | od -An -tx1 -v | tr -d ' \n')"
grep -q 'bd04effe00000100010001001d000900010001001d000900' <<<"$numbers"
check "version numbers 1.1.9.29" $?

echo "$failures failed"
exit "$failures"
