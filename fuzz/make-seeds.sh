#!/usr/bin/env bash
# Builds the seed corpora of the fuzz targets into fuzz/seeds/<target>/
# with the vak program of a build: small archives packed with each method,
# stored, with a comment, with stored directories, and a self-extractor;
# for the decoder target the packed streams of those archives with the
# 4-byte prefix it reads (method, then the original size in three bytes);
# an archive sealed with a security envelope (by fuzz/seal_seed.cpp, built
# here against the build's libraries and the test-side sealing code);
# for the round-trip target a few plain inputs. The inputs are made here
# (fixed contents and dates), so the seeds come out the same every time.
# Relies on bash, python3, g++ and a release build (vak, vakSFXjr and the
# libraries).
# Usage: fuzz/make-seeds.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
vak=$build/vak
[ -x "$vak" ] || { echo "no vak in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds=$here/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{read_path_fuzz,records_fuzz,recover_fuzz,unpack_fuzz,pack_roundtrip_fuzz,host_block_fuzz}

cd "$work"
run() { "$vak" "$@" >/dev/null 2>&1 </dev/null || true; }

# Inputs: text that packs well, bytes that do not, a nested tree.
python3 - <<'EOF'
import os, random
rng = random.Random(1)
words = "the archive keeps every file packed in small blocks with its own checksum".split()
with open("TEXT.TXT", "w") as f:
    for i in range(120):
        f.write(" ".join(rng.choice(words) for _ in range(8)) + "\n")
with open("NOISE.BIN", "wb") as f:
    f.write(bytes(rng.randrange(256) for _ in range(300)))
with open("SHORT.TXT", "w") as f:
    f.write("short file\n")
os.makedirs("TREE/INNER", exist_ok=True)
with open("TREE/INNER/LEAF.TXT", "w") as f:
    f.write("a leaf in the tree\n" * 20)
with open("TREE/TOP.TXT", "w") as f:
    f.write("top of the tree\n")
with open("NOTE.TXT", "w") as f:
    f.write("A comment kept with the archive.\n")
EOF
find . -exec touch -d '2001-02-03 04:05:06' {} +

for m in 1 2 3 4; do run a -m$m "M$m" TEXT.TXT NOISE.BIN SHORT.TXT; done
run a -m0 STORED SHORT.TXT NOISE.BIN
run a -m4 COMMENT SHORT.TXT
run c COMMENT NOTE.TXT
run a -S DIRS 'TREE/*.*'
run a -m4 SFX SHORT.TXT TEXT.TXT
run s SFX
root=$here/..
g++ -std=c++20 -I"$root" "$here/seal_seed.cpp" "$root/tests/envelope/SealedFixture.cpp" \
    "$build/libvak_archiver.a" "$build/libvak_common.a" -o seal_seed
./seal_seed SFX.VAK SEALED.VAK

# A tree with host attributes: a file, a link and a directory, each with
# its own block.
mkdir -p HOST/Sub
printf 'exact name\n' > HOST/Mixed.Case
ln -s Mixed.Case HOST/Sub/link
chmod 750 HOST/Sub
touch -h -d '2001-02-03 04:05:06.123456789' HOST/Mixed.Case HOST/Sub/link HOST/Sub HOST
run a -k -s -S HOSTATTR HOST

for f in M1 M2 M3 M4 STORED COMMENT DIRS SEALED HOSTATTR; do
    cp "$f.VAK" "$seeds/read_path_fuzz/$f.VAK"
    cp "$f.VAK" "$seeds/records_fuzz/$f.VAK"
done
# Recovery: a few archives as they are, two one after the other, and one
# with its start cut off.
for f in M1 M4 STORED DIRS HOSTATTR COMMENT; do cp "$f.VAK" "$seeds/recover_fuzz/$f.VAK"; done
cat M1.VAK STORED.VAK > "$seeds/recover_fuzz/TWO.VAK"
tail -c +40 M4.VAK > "$seeds/recover_fuzz/CUT.BIN"

python3 - "$seeds" <<'EOF'
import sys, os
seeds = sys.argv[1]
sfx = open("SFX.EXE", "rb").read()
# The archive behind the stub; the stub is cut down to its last bytes so
# that the seed stays small (the search only needs something before it).
start = sfx.index(open("SFX.VAK", "rb").read()[:6], 1)
tail = sfx[start - 256:]
open(os.path.join(seeds, "read_path_fuzz", "SFX.EXE"), "wb").write(tail)
open(os.path.join(seeds, "records_fuzz", "SFX.EXE"), "wb").write(b"S" + tail)

def entries(path):
    """Yields (method, original size, packed bytes) of every file entry."""
    data = open(path, "rb").read()
    p = 8
    while p < len(data):
        t = data[p]
        if t == 0:
            return
        if t <= 18:
            n = data[p + 1] | data[p + 2] << 8
            p += 3 + n
            continue
        body = data[p + 2:p + 2 + t]
        method = body[0] & 15
        packed = int.from_bytes(body[1:5], "little")
        original = int.from_bytes(body[5:9], "little")
        p += 2 + t
        yield method, original, data[p:p + packed]
        p += packed

for name in ("M1", "M2", "M3", "M4", "DIRS"):
    for i, (method, original, stream) in enumerate(entries(f"{name}.VAK")):
        if method == 0:
            continue
        prefix = bytes([(method - 1) & 3]) + original.to_bytes(3, "little")
        open(os.path.join(seeds, "unpack_fuzz", f"{name}_{i}.BIN"), "wb").write(prefix + stream)
        if name == "M4":
            # The high bit claims 64 bytes more than present: the stream is
            # cut short and read on into the padding.
            cut = bytes([prefix[0] | 0x80]) + prefix[1:] + stream[:len(stream) // 2]
            open(os.path.join(seeds, "unpack_fuzz", f"{name}_{i}_CUT.BIN"), "wb").write(cut)

# The data of every block of type 8 (host attributes), one seed each.
data = open("HOSTATTR.VAK", "rb").read()
p, n = 8, 0
while p < len(data) and data[p] != 0:
    t = data[p]
    if t <= 18:
        length = data[p + 1] | data[p + 2] << 8
        if t == 8:
            open(os.path.join(seeds, "host_block_fuzz", f"BLOCK{n}.BIN"), "wb").write(data[p + 3:p + 3 + length])
            n += 1
        p += 3 + length
    else:
        p += 2 + t + int.from_bytes(data[p + 3:p + 7], "little")

text = open("TEXT.TXT", "rb").read()[:1500]
noise = open("NOISE.BIN", "rb").read()
for pick, data in ((0, text), (1, text), (0x26, text), (0x43, noise), (0x83, text[:400])):
    open(os.path.join(seeds, "pack_roundtrip_fuzz", f"P{pick:02X}.BIN"), "wb").write(bytes([pick]) + data)
EOF
ls -l "$seeds"/*
