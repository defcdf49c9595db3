#!/usr/bin/env bash
# The speed of adding small files, each comparison side by side: the two
# commands of a pair run by turns (A B A B ...), and what is quoted is the
# median wall time of each and the median of the pairs' ratios, so that a
# shared, drifting machine moves both alike.
#
#   bench/add-small-files.sh [-b BUILD_DIR] [-B BASE_VAK] [-c CORPUS_DIR] [-n RUNS] [-p CPUS]
#
# BUILD_DIR (default build) holds the vak to measure; BASE_VAK, when given,
# is another vak (the program before a change) measured beside it.
# CORPUS_DIR (default BUILD_DIR/bench-corpus) holds the corpus (see
# run-bench.sh); RUNS (default 21) the runs of each command; CPUS (default
# 0-7) the processors both commands of every pair are pinned to with
# taskset, and "every core" means one worker for each of them (-jN).
# Pairs:
#   SMALL, a -jN against a -j1 (goal: 3 times as fast)
#   SMALL, a -j1 against BASE_VAK a -j1 (goal: within 3 %), with -B
#   SMALL, a -jN against BASE_VAK a -jN, with -B
#   20,000 small files in one folder (make-many-files.sh), a -jN against
#   zip -q -r (goal: at most zip's time), and a -j1 against zip -q -r
# Every archive is made afresh (the old one removed first, inside the
# timed command). Relies on bash, taskset, zip and date; the measured
# programs' output goes to /dev/null.
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
build=build
base=
corpus=
runs=21
cpus=0-7
while getopts "b:B:c:n:p:" opt; do
    case $opt in
        b) build=$OPTARG ;;
        B) base=$(realpath "$OPTARG") ;;
        c) corpus=$OPTARG ;;
        n) runs=$OPTARG ;;
        p) cpus=$OPTARG ;;
        *) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"; exit 2 ;;
    esac
done
vak=$(realpath "$build/vak")
corpus=$(realpath "${corpus:-$build/bench-corpus}")
[ -f "$corpus/lists/SMALL.lst" ] || { echo "no corpus at $corpus (run run-bench.sh once, or give -c)" >&2; exit 2; }
cores=$(taskset -c "$cpus" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make-many-files.sh" "$work/many"

now_ns() { date +%s%N; }
# Wall nanoseconds of one run of a shell command, pinned.
one_run() {
    local start end
    start=$(now_ns)
    taskset -c "$cpus" bash -c "$1" >/dev/null 2>&1 || true
    end=$(now_ns)
    echo $((end - start))
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }
# "A-median B-median median-of-A/B" in seconds, RUNS pairs by turns after
# one untimed run of each.
pair() {
    local a b i ta tb
    bash -c "$1" >/dev/null 2>&1 || true
    bash -c "$2" >/dev/null 2>&1 || true
    : > "$work/a"; : > "$work/b"; : > "$work/r"
    for ((i = 0; i < runs; i++)); do
        ta=$(one_run "$1"); tb=$(one_run "$2")
        echo "$ta" >> "$work/a"; echo "$tb" >> "$work/b"
        awk -v a="$ta" -v b="$tb" 'BEGIN { print a / b }' >> "$work/r"
    done
    a=$(median < "$work/a"); b=$(median < "$work/b")
    awk -v a="$a" -v b="$b" -v r="$(median < "$work/r")" 'BEGIN { printf "%.4f %.4f %.3f\n", a / 1e9, b / 1e9, r }'
}
row() {  # WHAT A-COMMAND B-COMMAND
    local line
    line=$(pair "$2" "$3")
    printf '%-44s %8s %8s %8s\n' "$1" $line
}

small="cd '$corpus/files' && rm -f '$work/S.VAK' && exec"
list="@$corpus/lists/SMALL.lst"
many="cd '$work/many' && rm -f M.VAK M.zip && exec"
echo "== adding small files; $cores cores ($cpus), $runs runs of each command by turns; medians in seconds"
printf '%-44s %8s %8s %8s\n' pair "A s" "B s" "A/B"
row "SMALL: a -j$cores (A) vs a -j1 (B)" "$small '$vak' a -j$cores '$work/S.VAK' $list" "$small '$vak' a -j1 '$work/S.VAK' $list"
if [ -n "$base" ]; then
    row "SMALL: a -j1 (A) vs base a -j1 (B)" "$small '$vak' a -j1 '$work/S.VAK' $list" "$small '$base' a -j1 '$work/S.VAK' $list"
    row "SMALL: a -j$cores (A) vs base a -j$cores (B)" "$small '$vak' a -j$cores '$work/S.VAK' $list" \
        "$small '$base' a -j$cores '$work/S.VAK' $list"
fi
row "20000 in one folder: a -j$cores (A) vs zip -q -r" "$many '$vak' a -j$cores M 'src/*.*'" "$many zip -q -r M.zip src"
row "20000 in one folder: a -j1 (A) vs zip -q -r" "$many '$vak' a -j1 M 'src/*.*'" "$many zip -q -r M.zip src"
if [ -n "$base" ]; then
    row "20000 in one folder: base a -j$cores vs zip -q -r" "$many '$base' a -j$cores M 'src/*.*'" "$many zip -q -r M.zip src"
fi
echo "(A/B: median of the ratios of the pairs; below 1: A faster)"
