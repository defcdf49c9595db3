#!/usr/bin/env python3
"""Recovery from damaged archives: vak x -r against zip -FF followed by unzip.

A fixed subset of the corpus's small files (every fifth name of
lists/SMALL.lst, 400 files) is packed once as a .VAK (vak a) and once as a
.zip (zip -q). Each of COPIES damaged copies gets the same damage in both:
three 512-byte sectors, chosen as fractions of the file's length by a fixed
seed, zeroed in even copies and filled with 0xF6 in odd ones. Then
`vak x -r` runs on the damaged .VAK, and `zip -FF` (its answers given by
`yes`) followed by `unzip -o` on the damaged .zip, each into an empty
folder. A file is intact when none of its bytes in the archive was touched:
for vak its record (header and packed data), for zip its local header and
data. Figures: the share of intact files given back with their bytes, the
files written with wrong content (the ones whose error was reported, and
the ones that were not), and the time of all runs of each.

Usage: bench/recovery-bench.py CORPUS_DIR [BUILD_DIR] [COPIES]
(CORPUS_DIR as made by the corpus script: CORPUS_DIR/files, CORPUS_DIR/lists.)
Untrusted: nothing; it reads the corpus and writes only its scratch folder.
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SECTOR = 512
SECTORS_PER_COPY = 3


def vak_spans(data):
    """(stored name, start, end) of each file record of a sound archive."""
    spans, p = [], 8
    while p < len(data) and data[p] != 0:
        t = data[p]
        if t <= 18:
            p += 3 + struct.unpack_from("<H", data, p + 1)[0]
            continue
        packed = struct.unpack_from("<I", data, p + 3)[0]
        name = data[p + 20:p + 2 + t].decode("latin-1")
        spans.append((name, p, p + 2 + t + packed))
        p += 2 + t + packed
    return spans


def zip_spans(data):
    """(name, start, end) of each local header and its data."""
    spans, p = [], 0
    while data[p:p + 4] == b"PK\x03\x04":
        flags, = struct.unpack_from("<H", data, p + 6)
        csize, = struct.unpack_from("<I", data, p + 18)
        nlen, xlen = struct.unpack_from("<HH", data, p + 26)
        name = data[p + 30:p + 30 + nlen].decode("latin-1")
        end = p + 30 + nlen + xlen + csize + (16 if flags & 8 else 0)
        spans.append((name, p, end))
        p = end
    return spans


def damage(data, rng, fill):
    out, touched = bytearray(data), []
    for _ in range(SECTORS_PER_COPY):
        at = int(rng.random() * (len(data) // SECTOR)) * SECTOR
        out[at:at + SECTOR] = bytes([fill]) * min(SECTOR, len(data) - at)
        touched.append((at, at + SECTOR))
    return bytes(out), touched


def intact(spans, touched):
    return {name for name, s, e in spans if not any(a < e and s < b for a, b in touched)}


def written_files(folder):
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            found[os.path.relpath(path, folder).replace(os.sep, "/").upper()] = open(path, "rb").read()
    return found


def tally(expected, got, intact_names, reported_text, figures):
    figures["intact"] += len(intact_names)
    figures["back"] += sum(1 for n in intact_names if got.get(n.upper()) == expected[n.upper()])
    for name, data in got.items():
        # vak -r writes a damaged copy as NAME.BAD: a wrong file, said.
        if name.endswith(".BAD") and name[:-4] in expected:
            figures["wrong_reported"] += 1
        elif name in expected and data != expected[name]:
            base = name.split("/")[-1]
            key = "wrong_reported" if base in reported_text.upper() else "wrong_unreported"
            figures[key] += 1


def main():
    corpus = sys.argv[1]
    build = sys.argv[2] if len(sys.argv) > 2 else "build"
    copies = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    vak = os.path.abspath(os.path.join(build, "vak"))
    names = [l.strip() for l in open(os.path.join(corpus, "lists", "SMALL.lst")) if l.strip()][::5]
    work = tempfile.mkdtemp(prefix="vak-recovery-bench-")
    try:
        src = os.path.join(work, "src")
        expected = {}
        for n in names:
            rel = n.split("/", 1)[1]  # H/ACCT.H
            os.makedirs(os.path.join(src, os.path.dirname(rel)), exist_ok=True)
            shutil.copy2(os.path.join(corpus, "files", n), os.path.join(src, rel))
            expected[rel.upper()] = open(os.path.join(src, rel), "rb").read()
        rels = sorted(n.split("/", 1)[1] for n in names)
        subprocess.run([vak, "a", "ARC"] + rels, cwd=src, check=True, capture_output=True)
        subprocess.run(["zip", "-q", "ARC.zip"] + rels, cwd=src, check=True)
        vak_data = open(os.path.join(src, "ARC.VAK"), "rb").read()
        zip_data = open(os.path.join(src, "ARC.zip"), "rb").read()
        vspans, zspans = vak_spans(vak_data), zip_spans(zip_data)
        assert len(vspans) == len(zspans) == len(names), (len(vspans), len(zspans))
        fig = {k: {"intact": 0, "back": 0, "wrong_reported": 0, "wrong_unreported": 0, "seconds": 0.0}
               for k in ("vak", "zip")}
        for k in range(copies):
            fill = 0 if k % 2 == 0 else 0xF6
            fractions = random.Random(k)
            # The same fractions of each archive's length for both.
            state = fractions.getstate()
            dv, tv = damage(vak_data, fractions, fill)
            fractions.setstate(state)
            dz, tz = damage(zip_data, fractions, fill)
            for kind, data, spans, touched in (("vak", dv, vspans, tv), ("zip", dz, zspans, tz)):
                run = os.path.join(work, "run")
                shutil.rmtree(run, ignore_errors=True)
                os.makedirs(run)
                start = time.monotonic()
                if kind == "vak":
                    open(os.path.join(run, "D.VAK"), "wb").write(data)
                    r = subprocess.run([vak, "x", "-r", "-z1", "D.VAK"], cwd=run, capture_output=True)
                    os.remove(os.path.join(run, "D.VAK"))
                    text = (r.stdout + r.stderr).decode("latin-1")
                else:
                    open(os.path.join(run, "D.zip"), "wb").write(data)
                    r1 = subprocess.run("yes | zip -FF D.zip --out R.zip", shell=True, cwd=run, capture_output=True)
                    os.makedirs(os.path.join(run, "out"))
                    r2 = subprocess.run(["unzip", "-o", "-q", "R.zip", "-d", "out"], cwd=run, capture_output=True)
                    text = (r1.stdout + r1.stderr + r2.stdout + r2.stderr).decode("latin-1")
                    for f in ("D.zip", "R.zip"):
                        if os.path.exists(os.path.join(run, f)):
                            os.remove(os.path.join(run, f))
                fig[kind]["seconds"] += time.monotonic() - start
                got = written_files(os.path.join(run, "out") if kind == "zip" else run)
                tally(expected, got, intact(spans, touched), text, fig[kind])
        print(f"{len(names)} small files, {copies} damaged copies, {SECTORS_PER_COPY} sectors each "
              f"(zeroed / 0xF6 in turn); .VAK {len(vak_data)} bytes, .zip {len(zip_data)} bytes")
        print(f"{'':18} {'intact':>7} {'back':>7} {'share':>8} {'wrong, said':>12} {'wrong, unsaid':>14} {'time s':>8}")
        for kind, label in (("vak", "vak x -r"), ("zip", "zip -FF + unzip")):
            f = fig[kind]
            share = 100.0 * f["back"] / f["intact"] if f["intact"] else 100.0
            print(f"{label:18} {f['intact']:7} {f['back']:7} {share:7.2f}% {f['wrong_reported']:12} "
                  f"{f['wrong_unreported']:14} {f['seconds']:8.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
