"""Threads and signals: the interpreter lock is free while the library
reads, tests, extracts and packs (another Python thread's counter
advances between two progress callbacks of one call, or across one read), two archives are read on two
threads at once, one archive shared by threads serves their calls one at
a time, and Ctrl-C ends a long call that has no progress callback."""

from __future__ import annotations

import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import vak

FILES = 80


@pytest.fixture
def many(tmp_path) -> Path:
    """A tree of many middling files, and its archive: enough entries for
    many progress callbacks in one call."""
    src = tmp_path / "many"
    src.mkdir()
    for i in range(FILES):
        (src / f"f{i:03}.txt").write_bytes(b"".join(b"line %d of file %d\n" % (j, i) for j in range(5000)))
    with vak.create(tmp_path / "many.vak", threads=1) as w:
        w.add(src)
    return tmp_path / "many.vak"


def calls(archive: Path, scratch: Path):
    def create(progress):
        with vak.create(scratch / "new.vak", threads=1, progress=progress) as w:
            w.add(archive.parent / "many")

    def read(progress):
        # Whole reads and streams take no callback: the marks go between them.
        with vak.open(archive) as a:
            for e in a:
                progress(None)
                a.read(e)
            progress(None)

    def stream(progress):
        with vak.open(archive) as a:
            for e in a:
                progress(None)
                with a.open(e) as f:
                    f.read()
            progress(None)

    return {
        "read": read,
        "stream": stream,
        "test": lambda progress: vak.open(archive).check(progress=progress),
        "extract": lambda progress: vak.open(archive).extractall(scratch / "out", progress=progress),
        "create": create,
    }


def run_and_count(call):
    """Runs call(progress) on a thread while this thread counts, and gives
    the count each progress callback saw as it began and as it ended.
    Without forced switches (a switch interval far longer than the test)
    this thread can take the interpreter lock only when the other one lets
    it go: the count then moves between the end of one callback and the
    start of the next only if the library works without the lock. The
    first callback waits until this thread counts, so that it is running
    (not still waking) once the library goes on."""
    counter = [0]
    starts, ends = [], []
    counting = threading.Event()
    finished = threading.Event()
    failure = []

    def progress(p):
        starts.append(counter[0])
        if len(starts) == 1:
            counting.wait()
        ends.append(counter[0])

    def work():
        try:
            call(progress)
        except BaseException as e:  # reported on the test's thread
            failure.append(e)
        finally:
            finished.set()

    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        counting.set()
        while not finished.is_set():
            counter[0] += 1
            time.sleep(0)  # lets a callback in, as any blocking call would
        worker.join()
    finally:
        sys.setswitchinterval(old)
    if failure:
        raise failure[0]
    return starts, ends


@pytest.mark.parametrize("operation", ["read", "stream", "test", "extract", "create"])
def test_other_threads_run_while_the_library_works(many, tmp_path, operation):
    starts, ends = run_and_count(calls(many, tmp_path)[operation])
    assert len(starts) >= 2
    assert any(later > end for end, later in zip(ends, starts[1:])), "no other thread ran during the call"


def test_two_archives_on_two_threads_at_once(many, tree, tmp_path):
    from conftest import run_vak
    run_vak("a", "-k", "-s", "tree.vak", "src", cwd=tmp_path)
    expected = {}
    for path in (many, tmp_path / "tree.vak"):
        with vak.open(path) as a:
            expected[path] = {i.name: a.read(i) for i in a}
    got = {}
    barrier = threading.Barrier(2)

    def read_all(path):
        with vak.open(path) as a:
            barrier.wait()
            for _ in range(3):
                got[path] = {i.name: a.read(i) for i in a}
                assert a.test() is None

    threads = [threading.Thread(target=read_all, args=(p,)) for p in expected]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


def test_one_archive_shared_by_threads(many):
    with vak.open(many) as a:
        names = a.namelist()
        expected = {n: a.read(n) for n in names}
        results = [None] * 4

        def reader(k):
            mine = {}
            for n in names[k::4]:
                with a.open(n) as f:
                    mine[n] = f.read()
                assert a.read(n) == mine[n]
            results[k] = mine

        threads = [threading.Thread(target=reader, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    merged = {}
    for r in results:
        merged.update(r)
    assert merged == expected


INTERRUPTED = """
import signal, sys, threading, time, vak
from pathlib import Path
operation, archive, dest = sys.argv[1], sys.argv[2], Path(sys.argv[3])
main = threading.get_ident()

def interrupt():
    # Ctrl-C once the call is under way: its first file (an extracted
    # one, or the archive being written) is on disk.
    while not (dest.exists() and any(dest.iterdir())):
        time.sleep(0)
    signal.pthread_kill(main, signal.SIGINT)

threading.Thread(target=interrupt).start()
try:
    if operation == "extract":
        vak.open(archive).extractall(dest)
    else:
        with vak.create(dest / "new.vak", threads=1) as w:
            w.add(archive)
except KeyboardInterrupt:
    print("interrupted", sorted(p.name for p in dest.iterdir()))
else:
    print("completed")
"""


@pytest.mark.parametrize("operation", ["extract", "create"])
def test_ctrl_c_ends_a_long_call_without_a_progress_callback(tmp_path, operation):
    """The signal handlers run between entries, so Ctrl-C stops a call
    that has no callback of its own: KeyboardInterrupt, and (creating)
    no archive."""
    src = tmp_path / "flat"
    src.mkdir()
    for i in range(2000):
        (src / f"f{i:04}.txt").write_bytes(b"%d\n" % i)
    archive = tmp_path / "flat.vak"
    with vak.create(archive, threads=1) as w:
        w.add(src)
    dest = tmp_path / "out"
    if operation == "create":
        dest.mkdir()
        target = src
    else:
        target = archive
    done = subprocess.run([sys.executable, "-c", INTERRUPTED, operation, str(target), str(dest)],
                          capture_output=True, text=True)
    assert done.stdout.startswith("interrupted"), done.stdout + done.stderr
    if operation == "create":
        assert done.stdout.strip() == "interrupted []"
    else:
        written = [p for p in dest.rglob("*") if p.is_file()]
        assert len(written) < 2000
