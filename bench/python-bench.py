#!/usr/bin/env python3
"""The Python module against the program, side by side in one run, on the
main set of the benchmark corpus (lists/ALL.lst):

- reading: `for e in a: a.read(e)` over every entry of the archive of the
  main set, against `vak t -j1` on the same archive (both decode every
  entry and check its CRC);
- creating: `vak.create(..., keep_host=False, threads=1)` adding every
  file of the list (the settings of `vak a` without switches),
  against `vak a -j1 ARCHIVE @ALL.lst`, and whether the two archives are
  byte for byte the same.

Each round runs the Python side and the program's side in turn (A B A B
...), each as a whole process (the interpreter's start-up and the module's
import included), and the ratio is taken round by round so that a drift of
the machine's speed moves both sides; the figures are the medians.
Goals: reading within 1.2 times, creating within 1.1 times the program.

Usage: bench/python-bench.py CORPUS_DIR [BUILD_DIR] [ROUNDS]
(CORPUS_DIR as made by the corpus script: CORPUS_DIR/files,
CORPUS_DIR/lists; BUILD_DIR default build, ROUNDS default 5.)
Untrusted: nothing; it reads the corpus and writes only its scratch folder.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

READ = """
import sys, vak
with vak.open(sys.argv[1]) as a:
    for e in a:
        a.read(e)
"""

CREATE = """
import sys, vak
names = open(sys.argv[2], encoding="utf-8").read().split("\\n")
with vak.create(sys.argv[1], keep_host=False, threads=1) as w:
    for name in names:
        if name:
            w.add(name, recursive=False)
"""


def timed(command, cwd, env):
    start = time.monotonic()
    done = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} ended with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return seconds


def side_by_side(title, python_side, program_side, rounds, cwd, env, goal):
    timed(python_side, cwd, env)  # warm-up, not counted
    timed(program_side, cwd, env)
    a, b, ratios = [], [], []
    for _ in range(rounds):
        ta = timed(python_side, cwd, env)
        tb = timed(program_side, cwd, env)
        a.append(ta)
        b.append(tb)
        ratios.append(ta / tb)
    ratio = statistics.median(ratios)
    print(f"{title}: Python {statistics.median(a):.3f} s, vak {statistics.median(b):.3f} s, "
          f"ratio {ratio:.3f} (min {min(ratios):.3f}, max {max(ratios):.3f}; goal {goal}: "
          f"{'met' if ratio <= goal else 'NOT met'})")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    corpus = os.path.abspath(sys.argv[1])
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "build")
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    files, names = os.path.join(corpus, "files"), os.path.join(corpus, "lists", "ALL.lst")
    vak = os.path.join(build, "vak")
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    python = sys.executable
    with tempfile.TemporaryDirectory(prefix="vak-python-bench-") as scratch:
        archive = os.path.join(scratch, "ALL.VAK")
        subprocess.run([vak, "a", "-j1", archive, "@" + names], cwd=files, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        entries = sum(1 for n in open(names, encoding="utf-8") if n.strip())
        print(f"main set: {entries} files, {sum(os.path.getsize(os.path.join(files, n.strip())) for n in open(names, encoding='utf-8') if n.strip())} bytes, "
              f"archive {os.path.getsize(archive)} bytes; {rounds} rounds")
        side_by_side("read every entry", [python, "-c", READ, archive], [vak, "t", "-j1", archive],
                     rounds, files, env, 1.2)
        made = os.path.join(scratch, "PY.VAK")
        cli = os.path.join(scratch, "CLI.VAK")
        for path in (made, cli):
            if os.path.exists(path):
                os.remove(path)
        side_by_side("create", [python, "-c", CREATE, made, names],
                     ["sh", "-c", f"rm -f '{cli}' && exec '{vak}' a -j1 '{cli}' '@{names}'"],
                     rounds, files, env, 1.1)
        with open(made, "rb") as f, open(cli, "rb") as g:
            print("archives made by Python and by vak a: " + ("the same bytes" if f.read() == g.read() else "DIFFERENT"))


if __name__ == "__main__":
    main()
