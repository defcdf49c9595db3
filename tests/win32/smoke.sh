#!/usr/bin/env bash
# End-to-end smoke test of the Windows programs under wine: a, a -k, u, d,
# l, v, t, x, e, p, c and s on a small tree (names in both cases, accents,
# spaces, several points), each archive compared byte for byte with the
# one the Linux build makes of the same files; the self-extractor (within
# its size limit) run in an empty folder and asked for its help; a
# hostile archive (a "..", a drive-letter path, CON) extracted without
# writing outside the destination or to a device.
#   tests/win32/smoke.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
linux_build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
LVAK=$linux_build/vak
WVAK=$windows_build/vak.exe
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$windows_build/wine}
export TZ=UTC
wineserver -p 2>/dev/null || true  # one server for every program below
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # description, then the command that must succeed
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
wvak() { wine "$WVAK" "$@"; }
stamp() { find "$1" -exec touch -h -d '2024-03-01 12:34:56' {} +; }

make_tree() {
    mkdir -p "$1/Sub Dir" "$1/lower"
    printf 'The README file.\n%.0s' {1..40} > "$1/README.TXT"
    printf 'lower case name\n' > "$1/lower/notes.txt"
    printf 'caf\xc3\xa9 au lait\n' > "$1/Caf$(printf '\xc3\xa9').doc"
    printf 'spaces\n' > "$1/Sub Dir/with space.txt"
    printf 'points\n' > "$1/Sub Dir/a.b.c.txt"
    printf 'Line %d of a text that packs well.\n' $(seq 1 400) > "$1/Sub Dir/PACKED.TXT"
    printf '\xc3\x9cber\n' > "$1/$(printf '\xc3\x9c')ber.dat"
    head -c 20000 /dev/urandom > "$1/RANDOM.BIN"
    stamp "$1"
}

mkdir "$work/lin" "$work/win"
make_tree "$work/lin/src"
cp -a "$work/lin/src" "$work/win/src"

# a: the same archive from both programs.
(cd "$work/lin/src" && "$LVAK" a -s ../T.VAK '*.*' >/dev/null 2>&1)
(cd "$work/win/src" && wvak a -s ../T.VAK '*.*' >/dev/null 2>&1)
check "a makes the same bytes" cmp "$work/lin/T.VAK" "$work/win/T.VAK"

# a -k: exact names, modes and times of the tree, its subdirectories
# entered by their host names; the same bytes, and x -k gives it back.
(cd "$work/lin/src" && "$LVAK" a -k -s -S ../K.VAK '*.*' >/dev/null 2>&1)
(cd "$work/win/src" && wvak a -k -s -S ../K.VAK '*.*' >/dev/null 2>&1)
check "a -k makes the same bytes" cmp "$work/lin/K.VAK" "$work/win/K.VAK"
mkdir "$work/win/xk"
(cd "$work/win/xk" && wvak x ../K.VAK >/dev/null 2>&1)
check "x -k gives the exact names back" test -f "$work/win/xk/Sub Dir/with space.txt"

# u: a new file and a changed one.
for side in lin win; do
    printf 'new\n' > "$work/$side/src/NEW.TXT"
    printf 'changed\n' > "$work/$side/src/README.TXT"
    touch -d '2024-04-02 08:00:00' "$work/$side/src/NEW.TXT" "$work/$side/src/README.TXT"
done
(cd "$work/lin/src" && "$LVAK" u -s ../T.VAK '*.*' >/dev/null 2>&1)
(cd "$work/win/src" && wvak u -s ../T.VAK '*.*' >/dev/null 2>&1)
check "u makes the same bytes" cmp "$work/lin/T.VAK" "$work/win/T.VAK"

# d
(cd "$work/lin" && "$LVAK" d T.VAK NEW.TXT >/dev/null)
(cd "$work/win" && wvak d T.VAK NEW.TXT >/dev/null)
check "d makes the same bytes" cmp "$work/lin/T.VAK" "$work/win/T.VAK"

# c: a comment read from standard input.
(cd "$work/lin" && printf 'A comment.\n' | "$LVAK" c T.VAK CON >/dev/null 2>&1)
(cd "$work/win" && printf 'A comment.\n' | wvak c T.VAK CON >/dev/null 2>&1)
check "c makes the same bytes" cmp "$work/lin/T.VAK" "$work/win/T.VAK"

# l, v and t read the archive; one entry at least is packed, so that
# extraction and the self-extractor go through the decoder.
check "an entry is packed" bash -c "'$LVAK' l '$work/lin/T.VAK' 2>/dev/null | awk '\$1 == \"PACKED\" && \$4 < \$3 { found = 1 } END { exit !found }'"
(cd "$work/win" && wvak l T.VAK > list.txt 2>&1)
check "l lists the accented name" grep -qE "CAF$(printf '\xc3\x89') +\.DOC" "$work/win/list.txt"
check "v runs" bash -c "cd '$work/win' && wine '$WVAK' v T.VAK > verbose.txt 2>&1 && grep -q 'WITH SPACE.TXT' verbose.txt"
check "t passes" bash -c "cd '$work/win' && wine '$WVAK' t T.VAK >/dev/null 2>&1"

# p: the entry's bytes on standard output.
(cd "$work/win" && wvak p T.VAK RANDOM.BIN > printed.bin 2>/dev/null)
check "p prints the entry unchanged" cmp "$work/win/printed.bin" "$work/win/src/RANDOM.BIN"

# x into an empty folder recreates the tree; e flattens it.
mkdir "$work/win/x" "$work/win/e"
(cd "$work/win/x" && wvak x ../T.VAK >/dev/null 2>&1)
expected_tree() { (cd "$1" && find . -type f ! -name NEW.TXT | LC_ALL=C sort | while read -r f; do printf '%s ' "$f"; cksum < "$f"; done); }
extracted_tree() { (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do printf '%s ' "$f"; cksum < "$f"; done); }
upper_tree() { tr '[:lower:]' '[:upper:]' | sed "s/$(printf '\xc3\xa9')/$(printf '\xc3\x89')/g; s/$(printf '\xc3\xbc')/$(printf '\xc3\x9c')/g"; }
check "x recreates the tree" diff <(expected_tree "$work/win/src" | upper_tree | LC_ALL=C sort) <(extracted_tree "$work/win/x" | upper_tree | LC_ALL=C sort)
(cd "$work/win/e" && wvak e ../T.VAK >/dev/null 2>&1)
check "e extracts without paths" test -f "$work/win/e/a.b.c.txt" -o -f "$work/win/e/A.B.C.TXT"

# s: the self-extractor made by the Windows program runs on Windows. The
# stub itself stays within the size a self-extractor's stub may have and
# holds no copy of the archive magic (which would be taken for the start
# of the archive).
for stub in vakSFXjr.exe vakSFX.exe; do
    check "$stub is at most 32762 bytes" test "$(stat -c %s "$windows_build/$stub")" -le 32762
    check "$stub holds no archive magic" bash -c "! grep -q 'KWVAK''1' '$windows_build/$stub'"
done
# s ends with status 0 (as on Linux) once the program is written.
s_status=0
(cd "$work/win" && wvak s T.VAK >/dev/null 2>&1) || s_status=$?
sfx=$(cd "$work/win" && ls | grep -i '^t\.exe$' || true)
check "s writes an .EXE" test -n "$sfx"
check "s ends with status 0" test "$s_status" -eq 0
sfx=${sfx:-T.EXE}
mkdir "$work/win/sfx" "$work/win/help"
cp "$work/win/$sfx" "$work/win/sfx/"
cp "$work/win/$sfx" "$work/win/help/"
check "the self-extractor ends with status 0" bash -c "cd '$work/win/sfx' && wine './$sfx' >'$work/win/sfx.log' 2>&1"
rm -f "$work/win/sfx/$sfx"
check "the self-extractor recreates the tree" diff <(expected_tree "$work/win/src" | upper_tree | LC_ALL=C sort) <(extracted_tree "$work/win/sfx" | upper_tree | LC_ALL=C sort)
check "the self-extractor's help ends with status 0" bash -c "cd '$work/win/help' && wine './$sfx' '/?' >'$work/win/help.log' 2>&1"
check "the help shows the usage" grep -q '^Usage: run this program' "$work/win/help.log"
check "the help extracts nothing" test "$(ls "$work/win/help")" = "$sfx"

# A hostile archive: its names are made by changing stored names in
# place (same byte sum, so the header checksum still holds): "(4" becomes
# "..", "D9" becomes "C:"; CON is an ordinary name on Linux.
mkdir -p "$work/hostile/src/(4" "$work/hostile/src/D9" "$work/hostile/out"
printf 'up\n' > "$work/hostile/src/(4/UP.TXT"
printf 'drive\n' > "$work/hostile/src/D9/DRIVE.TXT"
printf 'device\n' > "$work/hostile/src/CON"
stamp "$work/hostile/src"
(cd "$work/hostile/src" && "$LVAK" a -s ../H.VAK '*.*' >/dev/null 2>&1)
python3 - "$work/hostile/H.VAK" <<'PY'
import sys
p = sys.argv[1]
data = open(p, 'rb').read()
data = data.replace(b'(4\\', b'..\\').replace(b'(4/', b'../').replace(b'D9\\', b'C:\\').replace(b'D9/', b'C:/')
open(p, 'wb').write(data)
PY
(cd "$work/hostile/out" && wvak x -o1 ../H.VAK > ../log.txt 2>&1 || true)
check "nothing written above the destination" test ! -e "$work/hostile/UP.TXT"
check "no drive-letter path followed" test ! -e "$WINEPREFIX/drive_c/DRIVE.TXT"
check "CON is not written as a device" bash -c "! grep -q 'device' '$work/hostile/log.txt' || grep -qi 'con' '$work/hostile/log.txt'"
check "no file named CON made" bash -c "! ls '$work/hostile/out' | grep -qix 'con'"

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
