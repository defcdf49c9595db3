"""Reading archives through the module: opening by path, path-like and
file object, the entry infos (names, kinds, sizes, CRC, times, modes, link
targets) against the files `vak a` stored, lookups, whole reads and entry
streams, comment and label, and the errors of opening what is no
archive."""

from __future__ import annotations

import io
import os
import stat
import zlib
from pathlib import Path

import pytest

import vak
from archive_bytes import Builder, Entry
from conftest import FIXED_NS, run_vak


@pytest.fixture
def kept(tree, tmp_path) -> Path:
    """The sample tree in an archive that keeps host attributes."""
    run_vak("a", "-k", "-s", "kept.vak", "src", cwd=tmp_path)
    return tmp_path / "kept.vak"


def files_of(src: Path) -> dict:
    return {str(p.relative_to(src.parent)): p for p in src.rglob("*") if not p.is_dir()}


@pytest.mark.parametrize("how", ["str", "bytes", "pathlike", "file", "bytesio"])
def test_every_way_of_opening_gives_the_same_entries(kept, how):
    if how == "str":
        source = str(kept)
    elif how == "bytes":
        source = os.fsencode(kept)
    elif how == "pathlike":
        source = kept
    elif how == "file":
        source = open(kept, "rb")
    else:
        source = io.BytesIO(kept.read_bytes())
    with vak.open(source) as a:
        names = sorted(a.namelist())
        crcs = {i.name: i.crc for i in a}
    if how == "file":
        source.close()
    assert names == sorted(files_of(kept.parent / "src"))
    assert crcs["src/run.sh"] == zlib.crc32(b"#!/bin/sh\necho hi\n")


def test_infos_describe_what_was_stored(kept, tree):
    with vak.open(kept) as a:
        infos = {i.name: i for i in a.infolist()}
        assert list(a) == a.infolist() and len(a) == len(infos)
    for name, path in files_of(tree).items():
        info = infos[name]
        st = path.lstat()
        if stat.S_ISLNK(st.st_mode):
            assert info.kind == "link" and info.is_link() and not info.is_file()
            assert info.link_target == os.readlink(path)
            continue
        data = path.read_bytes()
        assert info.kind == "file" and info.is_file() and not info.is_dir()
        assert (info.size, info.crc) == (len(data), zlib.crc32(data))
        assert info.method in range(5) and info.packed_size <= info.size
        assert info.method != 0 or info.packed_size == info.size
        assert info.mode == stat.S_IMODE(st.st_mode)
        assert info.mtime_ns == FIXED_NS and info.mtime == pytest.approx(FIXED_NS / 1e9)
        assert info.host_name == name and info.filename == name
        assert info.dos_name == info.dos_name.upper()
    # The DOS stamp, even seconds of local time, as zipfile's date_time.
    import time
    local = time.localtime(FIXED_NS // 10**9)
    assert infos["src/run.sh"].date_time == (local.tm_year, local.tm_mon, local.tm_mday,
                                              local.tm_hour, local.tm_min, local.tm_sec & ~1)
    # Names differing only in case keep their own entries and DOS names.
    assert {infos["src/Notes.txt"].dos_name, infos["src/notes.txt"].dos_name} == {"SRC/NOTES.TXT",
                                                                                   "SRC/NOTES~2.TXT"}


def test_the_dos_view_reads_stored_names_only(kept):
    with vak.open(kept, exact_host=False) as a:
        names = a.namelist()
    assert "SRC/NOTES~2.TXT" in names and all(n == n.upper() for n in names)


def test_lookup_by_host_name_then_by_stored_name(kept):
    with vak.open(kept) as a:
        exact = a.getinfo("src/notes.txt")
        assert exact.dos_name == "SRC/NOTES~2.TXT"
        assert a.getinfo("src/Notes.txt").dos_name == "SRC/NOTES.TXT"
        # A stored name matches without regard to case or separator.
        assert a.getinfo("src\\notes~2.txt") is exact
        for missing in ["src/none.txt", "", "src"]:
            with pytest.raises(KeyError):
                a.getinfo(missing)
            with pytest.raises(KeyError):
                a.read(missing)
            with pytest.raises(KeyError):
                a.open(missing)


def test_read_and_open_give_the_stored_bytes(kept, tree):
    with vak.open(kept) as a:
        for name, path in files_of(tree).items():
            if path.is_symlink():
                assert a.read(name) == os.readlink(path).encode()
                continue
            data = path.read_bytes()
            info = a.getinfo(name)
            assert a.read(name) == data and a.read(info) == data
            with a.open(info) as f:
                assert f.readable() and not f.writable()
                pieces = []
                while piece := f.read(1000):
                    pieces.append(piece)
                assert b"".join(pieces) == data
        # Two streams of one archive read side by side.
        with a.open("src/Notes.txt") as one, a.open("src/sub/data.bin") as two:
            left, right = b"", b""
            while True:
                l, r = one.read(7), two.read(4096)
                if not l and not r:
                    break
                left, right = left + l, right + r
        assert left == (tree / "Notes.txt").read_bytes()
        assert right == (tree / "sub" / "data.bin").read_bytes()
        assert a.open("src/run.sh").readline() == b"#!/bin/sh\n"


def test_a_closed_archive_refuses_calls_but_open_streams_go_on(kept):
    a = vak.open(kept)
    stream = a.open("src/sub/data.bin")
    first = stream.read(10)
    a.close()
    assert a.closed
    rest = stream.read()
    assert first + rest == (kept.parent / "src" / "sub" / "data.bin").read_bytes()
    for call in [lambda: a.read("src/run.sh"), lambda: a.open("src/run.sh"), lambda: a.test(),
                 lambda: a.extractall(kept.parent / "out")]:
        with pytest.raises(ValueError):
            call()
    a.close()  # twice is no error


def test_a_self_extractor_opens_by_path_and_as_a_stream(tmp_path):
    (tmp_path / "hello.txt").write_bytes(b"hello\n")
    run_vak("a", "arc", "hello.txt", cwd=tmp_path)
    run_vak("s", "arc", cwd=tmp_path)
    program = tmp_path / "arc.exe"
    for source in (program, io.BytesIO(program.read_bytes())):
        with vak.open(source) as a:
            assert a.namelist() == ["HELLO.TXT"] and a.read("HELLO.TXT") == b"hello\n"


def test_comment_and_label(tmp_path):
    (tmp_path / "f.txt").write_bytes(b"x")
    (tmp_path / "comment.txt").write_bytes(b"Backup of f\r\n")
    run_vak("a", "arc", "f.txt", cwd=tmp_path)
    with vak.open(tmp_path / "arc.vak") as a:
        assert a.comment == "" and a.label == "" and a.envelope == "none"
    run_vak("c", "arc", "comment.txt", cwd=tmp_path)
    with vak.open(tmp_path / "arc.vak") as a:
        assert "Backup of f" in a.comment


NOT_SOUND = {
    "empty": b"",
    "text": b"not an archive at all, just text",
    "cut in the trailer": Builder().entry(Entry(b"A.TXT", b"abc")).finish()[:-5],
    "cut in the data": Builder().entry(Entry(b"A.TXT", b"abc" * 10)).finish()[:40],
    "cut in a header": Builder().entry(Entry(b"A.TXT", b"abc")).finish()[:15],
}


@pytest.mark.parametrize("case", NOT_SOUND, ids=list(NOT_SOUND))
def test_what_is_no_sound_archive_raises_bad_archive(tmp_path, case):
    content, error = NOT_SOUND[case], vak.BadArchive
    path = tmp_path / "bad.vak"
    path.write_bytes(content)
    with pytest.raises(error) as raised:
        vak.open(path)
    assert raised.value.exit_code != 0
    with pytest.raises(error):
        vak.open(io.BytesIO(content))


def test_a_missing_archive_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        vak.open(tmp_path / "none.vak")
    assert isinstance(raised.value, vak.Error)


def test_a_file_object_that_fails_raises_its_own_error(kept):
    class Failing(io.RawIOBase):
        def __init__(self):
            self.left = 20

        def readable(self):
            return True

        def readinto(self, b):
            if self.left <= 0:
                raise RuntimeError("the medium went away")
            n = min(self.left, len(b))
            b[:n] = kept.read_bytes()[:n]
            self.left -= n
            return n

    with pytest.raises(RuntimeError, match="medium went away"):
        vak.open(Failing())
    with pytest.raises(TypeError):
        vak.open(io.StringIO("text"))
    with pytest.raises(TypeError):
        vak.open(42)
