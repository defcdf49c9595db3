#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR for SECONDS seconds each,
# starting from the seed corpus kept in fuzz/seeds/<target>/ (when there is
# one). The targets' own output is discarded (the fuzzer's and the
# sanitizers' reports still reach the log). New inputs go to a scratch
# corpus, never into the seeds; a crash fails the run and leaves its input
# in the current directory.
# Usage: fuzz/run-fuzzers.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=${1:?build directory}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    mkdir -p "$work/$name"
    seeds=()
    [ -d "$here/seeds/$name" ] && seeds=("$here/seeds/$name")
    echo "== $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -max_len=70000 -timeout=20 -rss_limit_mb=2048 -close_fd_mask=3 \
            -print_final_stats=1 "$work/$name" "${seeds[@]}" 2>"$work/$name.log"; then
        tail -n 60 "$work/$name.log"
        status=1
    else
        grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/$name.log" | tail -n 2 || true
    fi
done
exit $status
