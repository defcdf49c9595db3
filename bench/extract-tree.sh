#!/usr/bin/env bash
# The speed of extracting a tree with its host attributes (x -k), side by
# side: the commands of a comparison run by turns (A B A B ...), each into
# a fresh empty folder made and removed outside the timing, and what is
# quoted is the median wall time of each and the median of the pairs'
# ratios, so that a shared, drifting machine moves both alike.
#
#   bench/extract-tree.sh [-b BUILD_DIR] [-B BASE_VAK] [-s SOURCE_DIR] [-n RUNS] [-p CPUS]
#
# BUILD_DIR (default build) holds the vak to measure; BASE_VAK, when given,
# is another vak (the program before a change) measured beside it.
# SOURCE_DIR (default /usr/share/doc) is copied and added once with
# "vak a -k -s" (the archive the runs read); RUNS (default 21) the runs of
# each command; CPUS (default 0-7) the processors every command is pinned
# to with taskset, "every core" meaning one worker for each of them (-jN).
# Pairs:
#   x -k -jN against x -k -j1 (goal: 5 times as fast)
#   x -k -j1 against BASE_VAK x -k -j1 (goal: within 3 %), with -B
#   x -k -jN against BASE_VAK x -k -jN, with -B
# Relies on bash, cp, taskset and date; the measured programs' output goes
# to /dev/null.
set -euo pipefail
export LC_ALL=C

build=build
base=
source=/usr/share/doc
runs=21
cpus=0-7
while getopts "b:B:s:n:p:" opt; do
    case $opt in
        b) build=$OPTARG ;;
        B) base=$(realpath "$OPTARG") ;;
        s) source=$OPTARG ;;
        n) runs=$OPTARG ;;
        p) cpus=$OPTARG ;;
        *) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0"; exit 2 ;;
    esac
done
vak=$(realpath "$build/vak")
cores=$(taskset -c "$cpus" nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
cp -a "$source" "$work/tree/doc"
(cd "$work/tree" && "$vak" a -k -s "$work/doc.vak" 'doc/*.*' >/dev/null 2>&1)
rm -rf "$work/tree"

now_ns() { date +%s%N; }
# Wall nanoseconds of one extraction by program $1 with -j$2 into a fresh
# empty folder.
one_run() {
    local start end
    rm -rf "$work/out"
    mkdir "$work/out"
    start=$(now_ns)
    taskset -c "$cpus" "$1" x -k "-j$2" "$work/doc.vak" "$work/out/" >/dev/null 2>&1 || true
    end=$(now_ns)
    rm -rf "$work/out"
    echo $((end - start))
}
median() { sort -g | awk '{ v[NR] = $1 } END { m = int((NR + 1) / 2); print (NR % 2) ? v[m] : (v[m] + v[m + 1]) / 2 }'; }

# compare NAME PROGRAM_A JOBS_A PROGRAM_B JOBS_B: medians of A and B (s)
# and the median of B/A over the pairs.
compare() {
    local name=$1 a b
    : >"$work/a" && : >"$work/b" && : >"$work/r"
    one_run "$2" "$3" >/dev/null  # warm-up
    for _ in $(seq "$runs"); do
        a=$(one_run "$2" "$3")
        b=$(one_run "$4" "$5")
        echo "$a" >>"$work/a"
        echo "$b" >>"$work/b"
        awk -v a="$a" -v b="$b" 'BEGIN { print b / a }' >>"$work/r"
    done
    printf '%-44s A %.4f s  B %.4f s  B/A %.2f\n' "$name" \
        "$(median <"$work/a" | awk '{ print $1 / 1e9 }')" \
        "$(median <"$work/b" | awk '{ print $1 / 1e9 }')" "$(median <"$work/r")"
}

echo "$cores cores ($cpus), $runs pairs"
compare "x -k -j$cores (A) against -j1 (B)" "$vak" "$cores" "$vak" 1
if [ -n "$base" ]; then
    compare "x -k -j1 (A) against the base's -j1 (B)" "$vak" 1 "$base" 1
    compare "x -k -j$cores (A) against the base's -j$cores (B)" "$vak" "$cores" "$base" "$cores"
fi
