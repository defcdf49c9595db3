#!/usr/bin/env bash
# Shows the archiver at work on the bundled sample files: creates an
# archive of them, lists it, tests it, extracts it into a scratch folder,
# compares the result with the originals, and turns the archive into a
# self-extractor that recreates the files on its own.
# Usage: samples/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cp -r "$here/files" "$scratch/in"
cd "$scratch/in"
run() { echo; echo "\$ vak $*"; "$build/vak" "$@"; }

run a -s ../DEMO README.TXT DOCS/*.*
run l ../DEMO
run v ../DEMO
run t ../DEMO
mkdir -p ../out
cd ../out
run x ../DEMO
diff -r "$scratch/in" "$scratch/out" && echo && echo "Extracted files are identical to the originals."

cd "$scratch"
run s DEMO
mkdir -p sfx && cd sfx
echo; echo "\$ ../DEMO.EXE"
../DEMO.EXE
diff -r "$scratch/in" "$scratch/sfx" && echo && echo "The self-extractor recreated every file."
