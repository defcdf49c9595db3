#!/usr/bin/env bash
# Benchmarks of vak against gzip on the shared corpus, each kind of data
# side by side in one run, with the ratio vak / gzip (above 1: vak faster).
#
#   bench/run-bench.sh [-b BUILD_DIR] [-c CORPUS_DIR] [-r ROUNDS] [SECTION...]
#
# BUILD_DIR (default: build) holds the built programs; CORPUS_DIR (default:
# BUILD_DIR/bench-corpus) is made with $MAKE_CORPUS (default: the corpus
# script of the shared folder beside the project,
# ../../shared/corpus/make-corpus.sh from this script) when it does not
# exist yet.
# Sections (default: all, in this order):
#   pack-engine  the packer alone (bench/pack_bench: Packer::pack in memory
#             at the default settings) against gzip -6 >/dev/null
#   pack      vak a at the default settings against gzip -6 on the same
#             files: speed and size, the sizes of gzip -9, zip -6 and (when
#             installed) arj a, and the peak memory of vak a
#   decode    the decoder alone (bench/decode_bench: Unpacker::chunk on streams
#             packed in memory by the Packer) against gzip -dc >/dev/null
#   vak-test  vak t on an archive of each kind against gzip -dc, with the
#             peak memory of both (needs a working vak a and vak t)
#   many-files  20,000 small files in one directory: vak a against zip -q -r,
#             vak x against unzip -q; and vak x against unzip -q on the
#             SMALL set (default settings; extraction into an empty folder)
#   dirs      20,000 sibling directories of one small file each: vak a -s
#             against vak a -s -S (directories stored as entries), the same
#             with -k, and tar -cf on the same tree (goal: -s -S within 1.5
#             times -s)
#   maxmode   vak a -q+ (the optimal parse) on ALL and SMALL: size in per
#             cent of the input, MB/s on one core and on every core, and
#             peak memory, beside vak a at the default settings, zopfli
#             (15 iterations, one .gz per file), 7z -tzip -mx9 on one and
#             on every core, zip -9 and gzip -9 (one run each; zopfli and
#             7z skipped when not installed)
#   qplus-memory  the peak memory of vak a -q+ with every core and with -j1
#             on ALL, SMALL and a real tree (REAL_TREE, default
#             /usr/share/doc), beside the 64 MiB a run that the README gives,
#             and whether both archives are the same
#   threads   vak a, t, x and e with -j1, -j2, -j4 and one thread per core on ALL
#             and SMALL, against tar | pigz -6 -p N, 7z a -tzip -mx=5 -mmt=N,
#             and for reading pigz -d and unzip: wall time, CPU time and peak
#             memory of each
# A section is a function section_<name> below plus its name in SECTIONS.
# Times are the best of ROUNDS runs (default 3); MB is 10^6 bytes of
# uncompressed data.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
MAKE_CORPUS=${MAKE_CORPUS:-$here/../../shared/corpus/make-corpus.sh}
build=build
corpus=
rounds=3
while getopts "b:c:r:" opt; do
    case $opt in
        b) build=$OPTARG ;;
        c) corpus=$OPTARG ;;
        r) rounds=$OPTARG ;;
        *) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
build=$(cd "$build" && pwd)
corpus=${corpus:-$build/bench-corpus}
SECTIONS=(pack-engine pack decode vak-test many-files dirs maxmode qplus-memory threads pipe library)
[ $# -gt 0 ] && SECTIONS=("$@")
KINDS=(TEXT SRC BIN DATA COMP SMALL)

# Every section but dirs, which makes its own tree, reads the corpus.
needs_corpus=no
for s in "${SECTIONS[@]}"; do [ "$s" != dirs ] && needs_corpus=yes; done
if [ "$needs_corpus" = yes ] && [ ! -f "$corpus/lists/ALL.lst" ]; then
    echo "building the corpus in $corpus"
    "$MAKE_CORPUS" "$corpus"
fi
files=$corpus/files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Wall time in nanoseconds of one run of the command given.
run_ns() {
    local start end
    start=$(now_ns)
    "$@" >/dev/null 2>&1 || true
    end=$(now_ns)
    echo $((end - start))
}

seconds() { awk -v t="$1" 'BEGIN { printf "%.4f", t / 1e9 }'; }

# Best wall time in seconds of ROUNDS runs of the command given.
best_seconds() {
    local best= t
    for ((i = 0; i < rounds; i++)); do
        t=$(run_ns "$@")
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    seconds "$best"
}

# Best wall times in seconds ("A B") of two shell commands run by turns,
# ROUNDS times each, so that on a shared machine both meet the same load.
best_seconds_by_turns() {
    local best_a= best_b= t
    for ((i = 0; i < rounds; i++)); do
        t=$(run_ns bash -c "$1")
        if [ -z "$best_a" ] || [ "$t" -lt "$best_a" ]; then best_a=$t; fi
        t=$(run_ns bash -c "$2")
        if [ -z "$best_b" ] || [ "$t" -lt "$best_b" ]; then best_b=$t; fi
    done
    echo "$(seconds "$best_a") $(seconds "$best_b")"
}

bytes_of_kind() { (cd "$files" && xargs cat < "$corpus/lists/$1.lst" | wc -c); }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# gzip -6 copies of every file, made once for all sections.
gz_ready=
prepare_gzip() {
    [ -n "$gz_ready" ] && return
    mkdir -p "$work/gz"
    (cd "$files" && while read -r name; do
        mkdir -p "$work/gz/$(dirname "$name")"
        gzip -6 -c -- "$name" > "$work/gz/$name.gz"
    done < "$corpus/lists/ALL.lst"; cat "$corpus/lists/SMALL.lst" | while read -r name; do
        mkdir -p "$work/gz/$(dirname "$name")"
        gzip -6 -c -- "$name" > "$work/gz/$name.gz"
    done)
    gz_ready=1
}

gunzip_kind() { (cd "$work/gz" && sed 's/$/.gz/' "$corpus/lists/$1.lst" | xargs gzip -dc > /dev/null); }

section_decode() {
    prepare_gzip
    echo "== decode: the decoder alone (method 4) vs gzip -dc"
    printf '%-6s %10s %6s %12s %12s %12s %8s\n' kind MB ratio% "vak MB/s" "+CRC MB/s" "gzip MB/s" "vak/gzip"
    for kind in "${KINDS[@]}"; do
        read -r _ _ _ in packed plain crc < <("$build/bench/decode_bench" -m 4 -r "$rounds" "$kind" "$files" "$corpus/lists/$kind.lst")
        export -f gunzip_kind; export work corpus
        g=$(best_seconds bash -c "gunzip_kind $kind")
        gz=$(mbps "$in" "$g")
        printf '%-6s %10.1f %6.1f %12s %12s %12s %8s\n' "$kind" "$(awk -v b="$in" 'BEGIN{print b/1e6}')" \
            "$(awk -v a="$packed" -v b="$in" 'BEGIN{print 100*a/b}')" "$plain" "$crc" "$gz" "$(ratio "$crc" "$gz")"
    done
    echo "(vak/gzip compares decode with CRC, which gzip -d also computes)"
}

# Peak resident memory in KiB of one run of the command given (a program,
# not a shell function), or "-" when it cannot be measured. GNU time gives
# it exactly; without it, VmHWM is read from /proc every 10 ms while the
# program runs (only samples taken after the exec count, so the forked
# shell's own memory is never reported; growth in the last 10 ms is missed).
if /usr/bin/time -f %M true >/dev/null 2>&1; then
    peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
elif [ -r /proc/self/status ]; then
    peak_kib() { peak_kib_polled "$@"; }
else
    peak_kib() { "$@" >/dev/null 2>&1 || true; echo -; }
fi

peak_kib_polled() {
    local exe peak=0 v pid
    exe=$(readlink -f "$(command -v "$1")")
    "$@" >/dev/null 2>&1 &
    pid=$!
    while v=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null) && [ -n "$v" ]; do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$exe" ] && [ "$v" -gt "$peak" ]; then peak=$v; fi
        sleep 0.01
    done
    wait "$pid" || true
    [ "$peak" -gt 0 ] && echo "$peak" || echo -
}

# Paths from the corpus files to the folder given, for vak, which reads a
# leading "/" as a switch.
from_files() { realpath --relative-to="$files" "$1"; }

section_pack_engine() {
    echo "== pack-engine: the packer alone (default settings) vs gzip -6 >/dev/null"
    printf '%-6s %10s %6s %7s %12s %12s %8s\n' kind MB ratio% stored "vak MB/s" "gzip MB/s" "vak/gzip"
    local in packed stored speed best_speed best_gzip t
    for kind in "${KINDS[@]}"; do
        # One pack_bench round, then one gzip run, by turns: both meet the
        # same load.
        best_speed=0 best_gzip=
        for ((r = 0; r < rounds; r++)); do
            read -r _ _ _ in packed stored speed < <("$build/bench/pack_bench" -r 1 "$kind" "$files" "$corpus/lists/$kind.lst")
            best_speed=$(awk -v a="$speed" -v b="$best_speed" 'BEGIN { print (a > b ? a : b) }')
            t=$(run_ns bash -c "cd '$files' && xargs gzip -6 -c < '$corpus/lists/$kind.lst'")
            if [ -z "$best_gzip" ] || [ "$t" -lt "$best_gzip" ]; then best_gzip=$t; fi
        done
        speed=$best_speed
        gz=$(mbps "$in" "$(seconds "$best_gzip")")
        printf '%-6s %10.1f %6.1f %7s %12s %12s %8s\n' "$kind" "$(awk -v b="$in" 'BEGIN{print b/1e6}')" \
            "$(awk -v a="$packed" -v b="$in" 'BEGIN{print 100*a/b}')" "$stored" "$speed" "$gz" "$(ratio "$speed" "$gz")"
    done
    echo "(stored: files the packer gave up on, counted at their own size, as vak a stores them)"
}

size_of() { stat -c %s "$1"; }

# Archives of one kind by the other programs, for their sizes; prints
# "gzip9 zip arj" (arj "-" when it is not installed).
other_sizes() {
    local kind=$1 out=$2 list=$corpus/lists/$1.lst arj_size=-
    (cd "$files" && xargs gzip -9 -c < "$list" > "$out/$kind.9.gz")
    (cd "$files" && zip -q -r -6 "$out/$kind.zip" -@ < "$list")
    if command -v arj >/dev/null; then
        (cd "$files" && arj a -y -i "$out/$kind.arj" "!$list" >/dev/null)
        arj_size=$(size_of "$out/$kind.arj")
    fi
    echo "$(size_of "$out/$kind.9.gz") $(size_of "$out/$kind.zip") $arj_size"
}

section_pack() {
    echo "== pack: vak a (default settings) vs gzip -6, archive sizes against other packers"
    local vak=$build/vak out=$work/pack slower=
    mkdir -p "$out"
    local to_out to_lists
    to_out=$(from_files "$out")
    to_lists=$(from_files "$corpus/lists")
    command -v arj >/dev/null || echo "(arj not installed: its column is skipped)"
    printf '%-6s %8s %9s %9s %6s %10s %10s %6s %10s %10s %10s %8s\n' kind MB "vak MB/s" "gz6 MB/s" speed \
        "vak bytes" "gz6 bytes" size "gz9 bytes" "zip bytes" "arj bytes" "vak KiB"
    for kind in "${KINDS[@]}"; do
        local arc=$to_out/$kind.VAK list=$corpus/lists/$kind.lst
        read -r v g < <(best_seconds_by_turns \
            "cd '$files' && rm -f '$arc' && '$vak' a '$arc' '@$to_lists/$kind.lst'" \
            "cd '$files' && xargs gzip -6 -c < '$list' > '$out/$kind.6.gz'")
        if [ ! -s "$out/$kind.VAK" ]; then
            echo "$kind: vak a made no archive; section skipped"
            return
        fi
        in=$(bytes_of_kind "$kind")
        vs=$(size_of "$out/$kind.VAK")
        gs=$(size_of "$out/$kind.6.gz")
        read -r g9 zs as < <(other_sizes "$kind" "$out")
        rm -f "$out/$kind.VAK"
        vm=$(cd "$files" && peak_kib "$vak" a "$arc" "@$to_lists/$kind.lst")
        speed=$(ratio "$g" "$v")
        awk -v r="$speed" 'BEGIN { exit !(r < 1) }' && slower="$slower $kind"
        printf '%-6s %8.1f %9s %9s %6s %10s %10s %6s %10s %10s %10s %8s\n' "$kind" \
            "$(awk -v b="$in" 'BEGIN{print b/1e6}')" "$(mbps "$in" "$v")" "$(mbps "$in" "$g")" "$speed" \
            "$vs" "$gs" "$(ratio "$vs" "$gs")" "$g9" "$zs" "$as" "$vm"
    done
    rm -f "$out/ALL.VAK"
    all_kib=$(cd "$files" && peak_kib "$vak" a "$to_out/ALL.VAK" "@$to_lists/ALL.lst")
    echo "(speed: gzip -6 time / vak a time, above 1: vak faster; size: vak bytes / gzip -6 bytes, below 1: vak smaller;"
    echo " gzip writes one file of concatenated members; vak KiB: peak memory of vak a on the kind)"
    echo "peak memory of vak a on the whole main set ($(bytes_of_kind ALL) bytes): $all_kib KiB"
    if [ -z "$slower" ]; then
        echo "goal: vak a at least as fast as gzip -6 on every kind: holds"
    else
        echo "goal: vak a at least as fast as gzip -6 on every kind: does not hold (slower on:$slower)"
    fi
}

section_vak_test() {
    prepare_gzip
    echo "== vak-test: vak t vs gzip -dc (archives made with the default method)"
    local vak=$build/vak arcs=$work/arc
    mkdir -p "$arcs"
    local to_arcs to_lists
    to_arcs=$(from_files "$arcs")
    to_lists=$(from_files "$corpus/lists")
    printf '%-6s %10s %12s %12s %8s %12s %12s\n' kind MB "vak t MB/s" "gzip MB/s" "vak/gzip" "vak KiB" "gzip KiB"
    for kind in "${KINDS[@]}"; do
        (cd "$files" && "$vak" a "$to_arcs/$kind.VAK" "@$to_lists/$kind.lst" >/dev/null 2>&1) || true
        if [ ! -s "$arcs/$kind.VAK" ]; then
            echo "$kind: vak a made no archive; section skipped"
            return
        fi
        in=$(bytes_of_kind "$kind")
        export -f gunzip_kind; export work corpus
        read -r v g < <(best_seconds_by_turns "cd '$arcs' && '$vak' t $kind.VAK" "gunzip_kind $kind")
        vm=$(cd "$arcs" && peak_kib "$vak" t "$kind.VAK")
        big=$(cd "$work/gz" && sed 's/$/.gz/' "$corpus/lists/$kind.lst" | xargs ls -S 2>/dev/null | head -n 1 || true)
        gm=$(peak_kib gzip -dc "$work/gz/$big")
        printf '%-6s %10.1f %12s %12s %8s %12s %12s\n' "$kind" "$(awk -v b="$in" 'BEGIN{print b/1e6}')" \
            "$(mbps "$in" "$v")" "$(mbps "$in" "$g")" "$(ratio "$g" "$v")" "$vm" "$gm"
    done
    echo "(vak KiB: peak memory of vak t on the whole archive; gzip KiB: one gzip -dc on the largest file)"
}

# Best wall times in seconds ("A B") of two shell commands run by turns,
# ROUNDS times each, with the shell command given first run untimed before
# each of them (to empty the folder a command writes into).
best_seconds_by_turns_after() {
    local best_a= best_b= t
    for ((i = 0; i < rounds; i++)); do
        bash -c "$1"
        t=$(run_ns bash -c "$2")
        if [ -z "$best_a" ] || [ "$t" -lt "$best_a" ]; then best_a=$t; fi
        bash -c "$1"
        t=$(run_ns bash -c "$3")
        if [ -z "$best_b" ] || [ "$t" -lt "$best_b" ]; then best_b=$t; fi
    done
    echo "$(seconds "$best_a") $(seconds "$best_b")"
}

section_many_files() {
    echo "== many-files: vak a vs zip -q -r, vak x vs unzip -q (default settings)"
    local vak=$build/vak dir=$work/many n=20000 slower=
    local to_lists list=$corpus/lists/SMALL.lst
    to_lists=$(from_files "$corpus/lists")
    "$here/make-many-files.sh" "$dir" "$n"
    local clean="rm -rf '$dir/out' && mkdir '$dir/out'"
    printf '%-22s %7s %9s %9s %6s\n' case files "vak s" "other s" speed
    read -r v o < <(best_seconds_by_turns "cd '$dir' && rm -f MANY.VAK && '$vak' a MANY 'src/*.*'" \
        "cd '$dir' && rm -f MANY.zip && zip -q -r MANY.zip src")
    if [ ! -s "$dir/MANY.VAK" ]; then
        echo "vak a made no archive; section skipped"
        return
    fi
    printf '%-22s %7s %9s %9s %6s\n' "a, one folder (zip)" "$n" "$v" "$o" "$(ratio "$o" "$v")"
    awk -v r="$(ratio "$o" "$v")" 'BEGIN { exit !(r < 1) }' && slower="$slower a"
    read -r v o < <(best_seconds_by_turns_after "$clean" \
        "cd '$dir/out' && '$vak' x ../MANY.VAK" "cd '$dir/out' && unzip -q ../MANY.zip")
    printf '%-22s %7s %9s %9s %6s\n' "x, one folder (unzip)" "$n" "$v" "$o" "$(ratio "$o" "$v")"
    awk -v r="$(ratio "$o" "$v")" 'BEGIN { exit !(r < 1) }' && slower="$slower x-one-folder"
    (cd "$files" && "$vak" a "$(from_files "$dir")/SMALL.VAK" "@$to_lists/SMALL.lst" >/dev/null 2>&1) || true
    (cd "$files" && zip -q "$dir/SMALL.zip" -@ < "$list")
    read -r v o < <(best_seconds_by_turns_after "$clean" \
        "cd '$dir/out' && '$vak' x ../SMALL.VAK" "cd '$dir/out' && unzip -q ../SMALL.zip")
    printf '%-22s %7s %9s %9s %6s\n' "x, SMALL set (unzip)" "$(wc -l < "$list")" "$v" "$o" "$(ratio "$o" "$v")"
    awk -v r="$(ratio "$o" "$v")" 'BEGIN { exit !(r < 1) }' && slower="$slower x-SMALL"
    rm -rf "$dir"
    echo "(speed: other time / vak time, above 1: vak faster)"
    if [ -z "$slower" ]; then
        echo "goal: vak a no slower than zip, vak x no slower than unzip: holds"
    else
        echo "goal: vak a no slower than zip, vak x no slower than unzip: does not hold (slower:$slower)"
    fi
}

section_dirs() {
    echo "== dirs: vak a -s against vak a -s -S on 20,000 sibling directories, and tar -cf"
    local vak=$build/vak dir=$work/dirs n=20000
    mkdir -p "$dir/tree"
    (cd "$dir/tree" && for ((k = 0; k < n; k++)); do mkdir "d$k" && echo "file in folder $k" > "d$k/f.txt"; done)
    printf '%-24s %9s %9s %6s\n' case "-s s" "-s -S s" "-S/-s"
    local plain stored
    read -r plain stored < <(best_seconds_by_turns "cd '$dir' && rm -f S.VAK && '$vak' a S -s tree" \
        "cd '$dir' && rm -f SS.VAK && '$vak' a SS -s -S tree")
    printf '%-24s %9s %9s %6s\n' "vak a" "$plain" "$stored" "$(ratio "$stored" "$plain")"
    local goal=holds
    awk -v r="$(ratio "$stored" "$plain")" 'BEGIN { exit !(r > 1.5) }' && goal="does not hold"
    read -r v o < <(best_seconds_by_turns "cd '$dir' && rm -f K.VAK && '$vak' a K -k -s tree" \
        "cd '$dir' && rm -f KS.VAK && '$vak' a KS -k -s -S tree")
    printf '%-24s %9s %9s %6s\n' "vak a -k" "$v" "$o" "$(ratio "$o" "$v")"
    local tar_s
    tar_s=$(best_seconds bash -c "cd '$dir' && tar -cf T.tar tree")
    printf '%-24s %9s\n' "tar -cf (same tree)" "$tar_s"
    rm -rf "$dir"
    echo "goal: vak a -s -S within 1.5 times vak a -s: $goal"
}

# "wall cpu peak" of the best of ROUNDS runs (by wall time) of a shell
# command; before each run, the shell command in $2 (may be empty).
measure() {
    local best= line wall
    for ((i = 0; i < rounds; i++)); do
        [ -n "${2:-}" ] && bash -c "$2"
        line=$(/usr/bin/time -f "%e %U %S %M" bash -c "$1" 2>&1 >/dev/null | tail -n 1)
        wall=$(echo "$line" | awk '{ print $1 }')
        if [ -z "$best" ] || awk -v a="$wall" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    echo "$best" | awk '{ printf "%s %.2f %s", $1, $2 + $3, $4 }'
}

# The library against the program on the whole main set, by turns: every
# entry read through vak::Archive::read (build/bench/lib_bench read)
# against `vak t -j1`, and the archive made through vak::Writer (lib_bench
# create, one add a file under its name) against `vak a -j1 @ALL.lst`,
# which must give the same bytes. Goals: reading within 1.2 times, making
# within 1.1 times the program's time.
section_library() {
    echo "== library: vak::Archive and vak::Writer vs vak t -j1 and vak a -j1 on the main set"
    local vak=$build/vak lib=$build/bench/lib_bench out=$work/library
    mkdir -p "$out"
    local to_out to_lists
    to_out=$(from_files "$out")
    to_lists=$(from_files "$corpus/lists")
    local in
    in=$(bytes_of_kind ALL)
    read -r v l < <(best_seconds_by_turns \
        "cd '$files' && rm -f '$to_out/CLI.VAK' && '$vak' a -j1 '$to_out/CLI.VAK' '@$to_lists/ALL.lst'" \
        "cd '$files' && '$lib' create -j 1 '$to_out/LIB.VAK' . '$corpus/lists/ALL.lst'")
    local same=no
    cmp -s "$out/CLI.VAK" "$out/LIB.VAK" && same=yes
    local create_ratio
    create_ratio=$(ratio "$l" "$v")
    printf '%-8s %8s %10s %10s %7s %s\n' what MB "vak s" "library s" ratio "same bytes"
    printf '%-8s %8.1f %10s %10s %7s %s\n' create "$(awk -v b="$in" 'BEGIN{print b/1e6}')" "$v" "$l" "$create_ratio" "$same"
    read -r v l < <(best_seconds_by_turns "'$vak' t -j1 '$out/CLI.VAK'" "'$lib' read '$out/CLI.VAK'")
    local read_ratio
    read_ratio=$(ratio "$l" "$v")
    printf '%-8s %8.1f %10s %10s %7s\n' read "$(awk -v b="$in" 'BEGIN{print b/1e6}')" "$v" "$l" "$read_ratio"
    echo "(ratio: library time / program time, below 1: the library faster)"
    awk -v r="$read_ratio" 'BEGIN { exit !(r <= 1.2) }' && echo "goal: reading within 1.2x of vak t -j1: holds" ||
        echo "goal: reading within 1.2x of vak t -j1: does not hold"
    awk -v r="$create_ratio" 'BEGIN { exit !(r <= 1.1) }' && [ "$same" = yes ] &&
        echo "goal: creating within 1.1x of vak a -j1, the same bytes: holds" ||
        echo "goal: creating within 1.1x of vak a -j1, the same bytes: does not hold"
    rm -f "$out/CLI.VAK" "$out/LIB.VAK"
}

section_threads() {
    echo "== threads: vak a/t/x/e -jN vs tar | pigz -6 -p N, 7z a -tzip -mx=5 -mmt=N, pigz -d, unzip"
    local vak=$build/vak out=$work/threads all n kind cores
    cores=$(nproc)
    mkdir -p "$out"
    printf '%-6s %-26s %4s %8s %8s %9s\n' kind program N "wall s" "cpu s" "peak KiB"
    for kind in ALL SMALL; do
        local list=$corpus/lists/$kind.lst
        for n in 1 2 4 "$cores"; do
            local row
            row() { printf '%-6s %-26s %4s %8s %8s %9s\n' "$kind" "$1" "$n" $2; }
            row "vak a -jN" "$(measure "cd '$files' && '$vak' a '$out/$kind.VAK' -j$n @'$list'" "rm -f '$out/$kind.VAK'")"
            row "tar | pigz -6 -p N" "$(measure "cd '$files' && tar cf - -T '$list' | pigz -6 -p $n > '$out/$kind.tgz'")"
            row "7z a -tzip -mx=5 -mmt=N" "$(measure "cd '$files' && 7z a -tzip -mx=5 -mmt=$n '$out/$kind.zip' @'$list'" "rm -f '$out/$kind.zip'")"
            row "vak t -jN" "$(measure "'$vak' t -j$n '$out/$kind.VAK'")"
            row "vak x -jN" "$(measure "cd '$out/x' && '$vak' x -j$n '$out/$kind.VAK'" "rm -rf '$out/x' && mkdir '$out/x'")"
            row "vak e -jN" "$(measure "cd '$out/x' && '$vak' e -j$n '$out/$kind.VAK'" "rm -rf '$out/x' && mkdir '$out/x'")"
        done
        n=1
        row "pigz -d | tar x" "$(measure "cd '$out/x' && pigz -dc '$out/$kind.tgz' | tar xf -" "rm -rf '$out/x' && mkdir '$out/x'")"
        row "pigz -d >/dev/null" "$(measure "pigz -dc '$out/$kind.tgz' > /dev/null")"
        row "unzip -q" "$(measure "cd '$out/x' && unzip -q '$out/$kind.zip'" "rm -rf '$out/x' && mkdir '$out/x'")"
        row "unzip -tq" "$(measure "unzip -tq '$out/$kind.zip'")"
    done
    echo "(N $cores: one per core; wall and cpu: seconds of the best of $rounds runs; peak: largest resident set)"
    rm -rf "$out"
}

section_pipe() {
    echo "== pipe: vak a, t and x through a pipe (archive on standard output or input) against the file forms"
    local vak=$build/vak dir=$work/pipe list=$corpus/lists/ALL.lst slower=
    mkdir -p "$dir/out"
    local clean="rm -rf '$dir/out' && mkdir '$dir/out'"
    printf '%-26s %9s %9s %6s\n' case "pipe s" "file s" "p/f"
    local p f
    read -r p f < <(best_seconds_by_turns "cd '$files' && '$vak' a - @'$list' > '$dir/P.VAK' 2>/dev/null" \
        "cd '$files' && rm -f '$dir/F.VAK' && '$vak' a '$dir/F.VAK' @'$list' > /dev/null 2>&1")
    printf '%-26s %9s %9s %6s\n' "a - > file (ALL)" "$p" "$f" "$(ratio "$p" "$f")"
    awk -v r="$(ratio "$p" "$f")" 'BEGIN { exit !(r > 1.1) }' && slower="$slower a"
    cmp -s "$dir/P.VAK" "$dir/F.VAK" && echo "(the two archives are byte for byte the same)" ||
        echo "(the two archives differ!)"
    read -r p f < <(best_seconds_by_turns "cat '$dir/F.VAK' | '$vak' t - > /dev/null 2>&1" \
        "'$vak' t '$dir/F.VAK' > /dev/null 2>&1")
    printf '%-26s %9s %9s %6s\n' "cat | t - (ALL)" "$p" "$f" "$(ratio "$p" "$f")"
    awk -v r="$(ratio "$p" "$f")" 'BEGIN { exit !(r > 1.1) }' && slower="$slower t"
    read -r p f < <(best_seconds_by_turns_after "$clean" \
        "cd '$dir/out' && cat '$dir/F.VAK' | '$vak' x - > /dev/null 2>&1" \
        "cd '$dir/out' && '$vak' x '$dir/F.VAK' > /dev/null 2>&1")
    printf '%-26s %9s %9s %6s\n' "cat | x - (ALL)" "$p" "$f" "$(ratio "$p" "$f")"
    awk -v r="$(ratio "$p" "$f")" 'BEGIN { exit !(r > 1.1) }' && slower="$slower x"
    rm -rf "$dir"
    echo "(p/f: pipe time / file time, every core; best of $rounds runs by turns)"
    if [ -z "$slower" ]; then
        echo "goal: pipe forms within 10 % of the file forms: holds"
    else
        echo "goal: pipe forms within 10 % of the file forms: does not hold (slower:$slower)"
    fi
}

# Bytes of a file, or of all files below a folder.
bytes_below() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

zopfli_each() {  # LIST OUTDIR: one .gz per file, 15 iterations
    while read -r f; do
        mkdir -p "$2/$(dirname "$f")"
        zopfli --i15 -c "$f" > "$2/$f.gz"
    done < "$1"
}

section_maxmode() {
    echo "== maxmode: vak a -q+ against the smallest deflate packers (one run each; one core unless 'every core')"
    local vak=$build/vak out=$work/maxmode to_lists
    to_lists=$(from_files "$corpus/lists")
    export -f zopfli_each
    printf '%-6s %-12s %12s %7s %7s %9s\n' kind packer bytes "size%" "MB/s" "peak KiB"
    for kind in ALL SMALL; do
        local in list=$corpus/lists/$kind.lst
        in=$(bytes_of_kind "$kind")
        local -a names=(vak-q+ vak-q+-j0 vak gzip-9 zip-9) cmds=(
            "'$vak' a -q+ -j1 '$out/a.VAK' '@$to_lists/$kind.lst'"
            "'$vak' a -q+ -j0 '$out/a.VAK' '@$to_lists/$kind.lst'"
            "'$vak' a -j1 '$out/a.VAK' '@$to_lists/$kind.lst'"
            "xargs gzip -9 -c < '$list' > '$out/a.gz'"
            "zip -q -9 '$out/a.zip' -@ < '$list'")
        if command -v 7z >/dev/null; then
            names+=(7z-mx9 7z-mx9-mmt); cmds+=("7z a -tzip -mx9 -mmt1 '$out/a.zip' '@$list' >/dev/null"
                "7z a -tzip -mx9 '$out/a.zip' '@$list' >/dev/null")
        fi
        if command -v zopfli >/dev/null; then
            names+=(zopfli-i15); cmds+=("zopfli_each '$list' '$out'")
        fi
        local i t size peak
        for i in "${!names[@]}"; do
            rm -rf "$out"; mkdir -p "$out"
            t=$(seconds "$(run_ns bash -c "cd '$files' && ${cmds[$i]}")")
            size=$(bytes_below "$out")
            peak=-
            case ${names[$i]} in
                vak-q+*|7z*)  # a second run, for the peak memory alone
                    rm -rf "$out"; mkdir -p "$out"
                    peak=$(peak_kib bash -c "cd '$files' && ${cmds[$i]}") ;;
            esac
            printf '%-6s %-12s %12s %7s %7s %9s\n' "$kind" "${names[$i]}" "$size" \
                "$(awk -v a="$size" -v b="$in" 'BEGIN { printf "%.2f", 100 * a / b }')" "$(mbps "$in" "$t")" "$peak"
        done
    done
    echo "(size%: packed bytes / input bytes, archive or .gz headers included; MB/s: input per second of wall time;"
    echo " -j0 and 7z without -mmt1: every core)"
}

# The memory figure the README and the manual page give for a -q+ run.
QPLUS_DOCUMENTED_MIB=64

section_qplus_memory() {
    local tree=${REAL_TREE:-/usr/share/doc} vak=$build/vak out=$work/qplus to_lists
    to_lists=$(from_files "$corpus/lists")
    echo "== qplus-memory: peak memory of vak a -q+, every core ($(nproc) cores) and -j1, against the documented $QPLUS_DOCUMENTED_MIB MiB a run"
    printf '%-22s %7s %8s %12s %9s %11s %6s\n' set files MB "j0 peak MiB" "j1 MiB" "documented" same
    mkdir -p "$out"
    local set count in j0 j1 same
    for set in ALL SMALL "$tree"; do
        local -a cmd
        if [ -d "$set" ]; then
            count=$(find "$set" -type f | wc -l)
            in=$(find "$set" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
            cmd=(bash -c "cd '$set' && '$vak' a -q+ -s -jN '$out/a.VAK' '*.*'")
        else
            count=$(wc -l < "$corpus/lists/$set.lst")
            in=$(bytes_of_kind "$set")
            cmd=(bash -c "cd '$files' && '$vak' a -q+ -jN '$out/a.VAK' '@$to_lists/$set.lst'")
        fi
        # A real tree may hold names that only differ in case, which vak
        # reports and passes over (status 28): the run counts all the same.
        rm -f "$out"/*; j0=$(peak_kib "${cmd[0]}" "${cmd[1]}" "${cmd[2]//-jN/-j0}") || true
        mv "$out/a.VAK" "$out/j0.VAK" 2>/dev/null || true
        j1=$(peak_kib "${cmd[0]}" "${cmd[1]}" "${cmd[2]//-jN/-j1}") || true
        same=no; cmp -s "$out/j0.VAK" "$out/a.VAK" && same=yes
        printf '%-22s %7s %8.1f %12s %9s %11s %6s\n' "$(basename "$set")" "$count" "$(awk -v b="$in" 'BEGIN { print b / 1e6 }')" \
            "$(awk -v k="$j0" 'BEGIN { printf (k == "-" ? "-" : "%.1f"), k / 1024 }')" \
            "$(awk -v k="$j1" 'BEGIN { printf (k == "-" ? "-" : "%.1f"), k / 1024 }')" "$QPLUS_DOCUMENTED_MIB" "$same"
    done
    echo "(peak: resident memory of the whole process; j0 runs at most 10 threads; same: the two archives are byte for byte equal)"
}

for s in "${SECTIONS[@]}"; do
    "section_${s//-/_}"
done
