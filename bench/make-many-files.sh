#!/usr/bin/env bash
# Makes a folder of many small files, the case of the cost per file:
#
#   bench/make-many-files.sh DIR [COUNT]
#
# DIR/src gets COUNT (default 20000) files f0.txt, f1.txt, ... of one
# short line each ("small file number K"), all in that one folder. DIR is
# made when missing; an existing DIR/src is emptied first. Relies on bash
# alone; writes nothing outside DIR.
set -euo pipefail

dir=${1:?usage: make-many-files.sh DIR [COUNT]}
count=${2:-20000}
rm -rf "$dir/src"
mkdir -p "$dir/src"
cd "$dir/src"
for ((k = 0; k < count; k++)); do echo "small file number $k" > "f$k.txt"; done
