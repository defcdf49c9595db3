#!/usr/bin/env bash
# Benchmarks of vak against gzip on the shared corpus, each kind of data
# side by side in one run, with the ratio vak / gzip (above 1: vak faster).
#
#   bench/run-bench.sh [-b BUILD_DIR] [-c CORPUS_DIR] [-r ROUNDS] [SECTION...]
#
# BUILD_DIR (default: build) holds the built programs; CORPUS_DIR (default:
# BUILD_DIR/bench-corpus) is made with $MAKE_CORPUS (default:
# /work/shared/corpus/make-corpus.sh) when it does not exist yet.
# Sections (default: all, in this order):
#   decode    the decoder alone (bench/decode_bench: unpack_chunk on streams
#             packed in memory by pack_stream) against gzip -dc >/dev/null
#   vak-test  vak t on an archive of each kind against gzip -dc, with the
#             peak memory of both (needs a working vak a and vak t)
# A section is a function section_<name> below plus its name in SECTIONS;
# new sections (packing against gzip -6, for one) are added the same way.
# Times are the best of ROUNDS runs (default 3); MB is 10^6 bytes of
# uncompressed data.
set -euo pipefail
export LC_ALL=C

MAKE_CORPUS=${MAKE_CORPUS:-/work/shared/corpus/make-corpus.sh}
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
SECTIONS=(decode vak-test)
[ $# -gt 0 ] && SECTIONS=("$@")
KINDS=(TEXT SRC BIN DATA COMP SMALL)

if [ ! -f "$corpus/lists/ALL.lst" ]; then
    echo "building the corpus in $corpus"
    "$MAKE_CORPUS" "$corpus"
fi
files=$corpus/files
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Best wall time in seconds of ROUNDS runs of the command given.
best_seconds() {
    local best= start end t
    for ((i = 0; i < rounds; i++)); do
        start=$(now_ns)
        "$@" >/dev/null 2>&1
        end=$(now_ns)
        t=$((end - start))
        if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
    done
    awk -v t="$best" 'BEGIN { printf "%.4f", t / 1e9 }'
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

# Peak resident memory in KiB of one run of the command given.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

# vak reads a leading "/" as a switch, so archives and lists are named by
# paths relative to the directory it runs in.
section_vak_test() {
    prepare_gzip
    echo "== vak-test: vak t vs gzip -dc (archives made with the default method)"
    local vak=$build/vak arcs=$work/arc
    mkdir -p "$arcs"
    local to_arcs to_lists
    to_arcs=$(realpath --relative-to="$files" "$arcs")
    to_lists=$(realpath --relative-to="$files" "$corpus/lists")
    printf '%-6s %10s %12s %12s %8s %12s %12s\n' kind MB "vak t MB/s" "gzip MB/s" "vak/gzip" "vak KiB" "gzip KiB"
    for kind in "${KINDS[@]}"; do
        (cd "$files" && "$vak" a "$to_arcs/$kind.VAK" "@$to_lists/$kind.lst" >/dev/null 2>&1) || true
        if [ ! -s "$arcs/$kind.VAK" ]; then
            echo "$kind: vak a made no archive; section skipped"
            return
        fi
        in=$(bytes_of_kind "$kind")
        v=$(best_seconds bash -c "cd '$arcs' && '$vak' t $kind.VAK")
        export -f gunzip_kind; export work corpus
        g=$(best_seconds bash -c "gunzip_kind $kind")
        vm=$(cd "$arcs" && peak_kib "$vak" t "$kind.VAK")
        big=$(cd "$work/gz" && sed 's/$/.gz/' "$corpus/lists/$kind.lst" | xargs ls -S 2>/dev/null | head -n 1 || true)
        gm=$(peak_kib gzip -dc "$work/gz/$big")
        printf '%-6s %10.1f %12s %12s %8s %12s %12s\n' "$kind" "$(awk -v b="$in" 'BEGIN{print b/1e6}')" \
            "$(mbps "$in" "$v")" "$(mbps "$in" "$g")" "$(ratio "$g" "$v")" "$vm" "$gm"
    done
    echo "(vak KiB: peak memory of vak t on the whole archive; gzip KiB: one gzip -dc on the largest file)"
}

for s in "${SECTIONS[@]}"; do
    "section_${s//-/_}"
done
