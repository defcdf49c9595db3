"""Creating archives through the module: byte for byte the archive `vak a`
writes with the matching switches (a tree with and without host
attributes, each method, speed and -q+; in-memory data against a file of
the same name, time and content), names given with arcname, nothing left
behind by a block that raises or a cancelled run, a close after a failed
close raising again, and the errors of bad arguments."""

from __future__ import annotations

import os
import stat
import time
from pathlib import Path

import pytest

import vak
from conftest import run_vak

SETTINGS = {
    # case: (keyword arguments of vak.create, switches of vak a)
    "defaults": (dict(), ["-k"]),
    "dos view": (dict(keep_host=False), []),
    "stored": (dict(method=0), ["-k", "-m0"]),
    "method 1": (dict(method=1, keep_host=False), ["-m1"]),
    "method 2 fastest": (dict(method=2, level=10), ["-k", "-m2", "-q9"]),
    "method 3 slow": (dict(method=3, level=1), ["-k", "-m3", "-q0"]),
    "speed 5 is the default": (dict(level=6), ["-k", "-q5"]),
    "speed 6": (dict(level=7, keep_host=False), ["-q6"]),
    "directories stored": (dict(store_directories=True), ["-k", "-S"]),
    "optimal parse, methods chosen": (dict(method=None, q_plus=True), ["-k", "-q+"]),
    "optimal parse, method 4": (dict(q_plus=True, keep_host=False), ["-m4", "-q+"]),
    "one thread": (dict(threads=1), ["-k", "-j1"]),
}


def without_names_the_dos_view_refuses(tree):
    """The DOS view stores neither the second of two names that differ
    only in case nor a name without a code page 437 form."""
    (tree / "notes.txt").unlink()
    (tree / "\u65e5\u672c.txt").unlink()


@pytest.mark.parametrize("case", SETTINGS, ids=list(SETTINGS))
def test_a_tree_packs_to_the_bytes_of_vak_a(tree, tmp_path, monkeypatch, case):
    options, switches = SETTINGS[case]
    if "-k" not in switches:
        without_names_the_dos_view_refuses(tree)
    run_vak("a", *switches, "-s", "cli.vak", "src", cwd=tmp_path)
    monkeypatch.chdir(tmp_path)
    with vak.create("py.vak", **options) as w:
        w.add("src")
    assert (tmp_path / "py.vak").read_bytes() == (tmp_path / "cli.vak").read_bytes()


def test_the_archive_file_gets_the_mode_vak_a_gives(tree, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    run_vak("a", "cli.vak", "src/run.sh", cwd=tmp_path)
    with vak.create("new.vak") as w:
        w.add("src/run.sh")
    assert stat.S_IMODE(os.stat("new.vak").st_mode) == stat.S_IMODE(os.stat("cli.vak").st_mode)
    # One that replaces an archive keeps that archive's mode.
    os.chmod("new.vak", 0o640)
    with vak.create("new.vak") as w:
        w.writestr("x.txt", b"x")
    assert stat.S_IMODE(os.stat("new.vak").st_mode) == 0o640


def test_files_and_directories_added_one_by_one(tree, tmp_path, monkeypatch):
    run_vak("a", "-k", "cli.vak", "src/run.sh", "src/sub", cwd=tmp_path)
    monkeypatch.chdir(tmp_path)
    with vak.create("py.vak") as w:
        w.add("src/run.sh")
        w.add(Path("src/sub"), recursive=False)
    assert (tmp_path / "py.vak").read_bytes() == (tmp_path / "cli.vak").read_bytes()


@pytest.mark.parametrize("keep_host", [True, False], ids=["host attributes", "dos view"])
def test_writestr_packs_as_a_file_of_the_same_name_time_and_content(tmp_path, monkeypatch, keep_host):
    data = b"made in memory\n" * 100
    stamp = (2021, 3, 4, 5, 6, 8)
    seconds = int(time.mktime(stamp + (0, 0, -1)))
    (tmp_path / "notes.txt").write_bytes(data)
    os.chmod(tmp_path / "notes.txt", 0o644)
    os.utime(tmp_path / "notes.txt", (seconds, seconds))
    run_vak("a", *(["-k"] if keep_host else []), "cli.vak", "notes.txt", cwd=tmp_path)
    monkeypatch.chdir(tmp_path)
    with vak.create("py.vak", keep_host=keep_host) as w:
        w.writestr("notes.txt", data, date_time=stamp)
    assert (tmp_path / "py.vak").read_bytes() == (tmp_path / "cli.vak").read_bytes()


def test_stored_names_data_and_times_read_back(tree, tmp_path):
    path = tmp_path / "named.vak"
    with vak.create(path) as w:
        w.add(tree / "run.sh", arcname="bin/start.sh")
        w.writestr("text/hello.txt", "h\u00e9llo\n", date_time=(2020, 2, 29, 23, 59, 58))
        w.writestr("empty.bin", b"")
        w.writestr("view.bin", memoryview(b"0123456789")[2:5])
        w.writestr("back\\slash.txt", b"one name")  # a backslash is no separator here
    with vak.open(path) as a:
        assert sorted(a.namelist()) == ["back\\slash.txt", "bin/start.sh", "empty.bin", "text/hello.txt", "view.bin"]
        assert a.read("back\\slash.txt") == b"one name"
        assert a.read("bin/start.sh") == (tree / "run.sh").read_bytes()
        assert a.getinfo("bin/start.sh").mode == 0o755
        assert a.read("text/hello.txt") == "h\u00e9llo\n".encode()
        assert a.getinfo("text/hello.txt").date_time == (2020, 2, 29, 23, 59, 58)
        assert a.read("empty.bin") == b"" and a.read("view.bin") == b"234"


def test_nothing_is_written_when_the_block_raises(tree, tmp_path):
    path = tmp_path / "half.vak"
    with pytest.raises(RuntimeError):
        with vak.create(path) as w:
            w.add(tree)
            raise RuntimeError("stop")
    assert not path.exists()
    # An archive that stood there stays as it was.
    path.write_bytes(b"old archive")
    with pytest.raises(RuntimeError):
        with vak.create(path) as w:
            w.writestr("x", b"x")
            raise RuntimeError("stop")
    assert path.read_bytes() == b"old archive"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["half.vak", "src"]


def test_a_writer_dropped_unclosed_writes_nothing(tree, tmp_path):
    path = tmp_path / "dropped.vak"
    w = vak.create(path)
    w.add(tree)
    w.discard()
    assert w.closed and not path.exists()
    with pytest.raises(ValueError):
        w.add(tree)
    w = vak.create(path)
    w.writestr("x", b"x")
    del w
    assert not path.exists()


def test_a_close_after_a_failed_close_raises_again(tree, tmp_path):
    # Nothing was written, so closing again is no success either.
    w = vak.create(tmp_path / "missing" / "x.vak")
    w.add(tree)
    for _ in range(2):
        with pytest.raises(vak.ArchiveIOError):
            w.close()
    assert w.closed
    with pytest.raises(ValueError):
        w.add(tree)
    # A block that caught the failure raises it again as it closes.
    path = tmp_path / "c.vak"
    with pytest.raises(vak.Cancelled):
        with vak.create(path, progress=lambda p: False) as w:
            w.add(tree)
            with pytest.raises(vak.Cancelled):
                w.close()
    assert not path.exists()
    # One that raised the callback's own error says it was cancelled after it.
    def failing(progress):
        raise LookupError("from the callback")

    w = vak.create(path, progress=failing)
    w.add(tree)
    with pytest.raises(LookupError):
        w.close()
    with pytest.raises(vak.Cancelled):
        w.close()
    # Discarded after the failure, or closed after a close that worked: quiet.
    w.discard()
    w.close()
    with vak.create(path) as w:
        w.add(tree)
        w.close()
    assert path.exists()


def test_progress_is_reported_and_can_cancel(tree, tmp_path):
    seen = []
    with vak.create(tmp_path / "p.vak", progress=lambda p: seen.append(p)) as w:
        w.add(tree)
    assert seen and all(isinstance(p, vak.Progress) for p in seen)
    with vak.open(tmp_path / "p.vak") as a:
        assert seen[-1].done_entries == len(a)
        assert seen[-1].done_bytes == sum(i.size for i in a)

    path = tmp_path / "cancelled.vak"
    with pytest.raises(vak.Cancelled):
        with vak.create(path, progress=lambda p: False) as w:
            w.add(tree)
    assert not path.exists()

    def failing(progress):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        with vak.create(path, progress=failing) as w:
            w.add(tree)
    assert not path.exists()


@pytest.mark.parametrize("arguments", [dict(method=5), dict(method=-1), dict(level=11), dict(level=-1),
                                       dict(threads=-1), dict(path="")],
                         ids=["method 5", "method -1", "level 11", "level -1", "threads -1", "no name"])
def test_settings_out_of_range_are_refused(tmp_path, arguments):
    arguments = dict(arguments)
    path = arguments.pop("path", tmp_path / "x.vak")
    with pytest.raises(ValueError):
        vak.create(path, **arguments)
    assert not (tmp_path / "x.vak").exists()


def test_a_file_the_dos_view_cannot_store_fails_the_archive(tree, tmp_path):
    path = tmp_path / "dos.vak"
    with pytest.raises(vak.Error):
        with vak.create(path, keep_host=False) as w:
            w.add(tree)
    assert not path.exists()


def test_a_missing_file_is_file_not_found(tmp_path):
    path = tmp_path / "m.vak"
    with pytest.raises(FileNotFoundError):
        with vak.create(path) as w:
            w.add(tmp_path / "no-such-file")
    assert not path.exists()


@pytest.mark.parametrize("name", ["/abs.txt", "../up.txt", "a/../../b.txt", "./x.txt", ""],
                         ids=["absolute", "up", "up inside", "dot", "empty"])
def test_names_that_could_leave_a_destination_are_refused_at_once(tmp_path, tree, name):
    path = tmp_path / "names.vak"
    with vak.create(path) as w:
        with pytest.raises(vak.Error):
            w.writestr(name, b"data")
        with pytest.raises(vak.Error):
            w.add(tree / "run.sh", arcname=name or "/")
        w.writestr("kept.txt", b"kept")
    with vak.open(path) as a:
        assert a.namelist() == ["kept.txt"]
