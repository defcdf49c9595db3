"""Extraction through the module: a tree comes back exactly (contents,
modes, nanosecond times, links), one member or a chosen few, the
overwrite rule, and hostile archives written by the test (absolute names,
`..` in any spelling, host blocks whose path is not their entry's name,
links on the way) leaving everything outside the destination as it was
and reporting what was refused."""

from __future__ import annotations

import os
import stat
from pathlib import Path

import pytest

import vak
from archive_bytes import Builder, Entry
from conftest import FIXED_NS, run_vak, snapshot


@pytest.fixture
def kept(tree, tmp_path) -> Path:
    run_vak("a", "-k", "-s", "kept.vak", "src", cwd=tmp_path)
    return tmp_path / "kept.vak"


@pytest.mark.parametrize("threads", [1, 4], ids=["one thread", "four threads"])
def test_extractall_gives_the_tree_back(kept, tree, tmp_path, threads):
    names = []
    with vak.open(kept, threads=threads) as a:
        result = a.extractall(tmp_path / "out", progress=lambda p: names.append(p.name))
    assert result.errors == 0 and result.entries == len(list(tree.rglob("*"))) - 1  # sub/ is no entry
    assert len([n for n in names if n]) >= result.entries
    for path in tree.rglob("*"):
        back = tmp_path / "out" / path.relative_to(tmp_path)
        if path.is_symlink():
            assert os.readlink(back) == os.readlink(path)
        elif path.is_file():
            assert back.read_bytes() == path.read_bytes()
            assert stat.S_IMODE(back.stat().st_mode) == stat.S_IMODE(path.stat().st_mode) & ~current_umask()
            assert back.stat().st_mtime_ns == FIXED_NS


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask if os.geteuid() != 0 else 0


def test_extract_one_member_or_a_few(kept, tmp_path):
    out = tmp_path / "one"
    with vak.open(kept) as a:
        written = a.extract("src/sub/data.bin", out)
        assert Path(written) == out / "src" / "sub" / "data.bin"
        assert Path(written).read_bytes() == a.read("src/sub/data.bin")
        assert sorted(p.name for p in out.rglob("*") if p.is_file()) == ["data.bin"]
        # Of two names that differ only in case, the one asked for.
        a.extractall(tmp_path / "few", members=[a.getinfo("src/notes.txt"), "src/run.sh"])
        assert sorted(p.name for p in (tmp_path / "few" / "src").iterdir()) == ["notes.txt", "run.sh"]
        assert (tmp_path / "few" / "src" / "notes.txt").read_bytes() == b"other notes\n"
        assert a.extractall(tmp_path / "none", members=[]).entries == 0
        with pytest.raises(KeyError):
            a.extractall(tmp_path / "none", members=["src/missing.txt"])


def test_extract_defaults_to_the_current_directory(kept, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path / "src")
    with vak.open(kept) as a:
        a.extract("src/run.sh")
    assert (tmp_path / "src" / "src" / "run.sh").read_bytes() == b"#!/bin/sh\necho hi\n"


def test_overwrite_only_by_newer_unless_asked(kept, tmp_path):
    target = tmp_path / "out" / "src" / "run.sh"
    target.parent.mkdir(parents=True)
    target.write_bytes(b"newer local edit\n")        # dated now: newer than the entry
    with vak.open(kept) as a:
        a.extract("src/run.sh", tmp_path / "out")
        assert target.read_bytes() == b"newer local edit\n"
        a.extract("src/run.sh", tmp_path / "out", overwrite=True)
    assert target.read_bytes() == b"#!/bin/sh\necho hi\n"


def link_then_file_through_it(outside: Path) -> bytes:
    return (Builder()
            .host_entry(Entry(b"LINK", os.fsencode(outside)), b"link", kind=2)
            .host_entry(Entry(b"LINK/ESCAPE.TXT", b"escaped"), b"link/escape.txt")
            .finish())


HOSTILE = {
    # case: (archive bytes or a function of the outside directory, refused?, files in the destination)
    "absolute name": (Builder().entry(Entry(b"/ABS.TXT", b"abs")).finish(), False, {"ABS.TXT"}),
    "drive and absolute": (Builder().entry(Entry(b"D:/X/OK.TXT", b"ok")).finish(), False, {"X/OK.TXT"}),
    "leading ..": (Builder().entry(Entry(b"../EVIL.TXT", b"evil")).finish(), True, set()),
    ".. inside": (Builder().entry(Entry(b"A/../../EVIL.TXT", b"evil")).finish(), True, set()),
    ".. with backslashes": (Builder().entry(Entry(b"..\\..\\EVIL.TXT", b"evil")).finish(), True, set()),
    ".. after a drive": (Builder().entry(Entry(b"C:..\\EVIL.TXT", b"evil")).finish(), True, set()),
    "host path with ..": (Builder().host_entry(Entry(b"README.TXT", b"readme"), b"../evil.txt").finish(),
                          True, {"README.TXT"}),
    "host path of another file": (Builder().host_entry(Entry(b"README.TXT", b"readme"),
                                                       b".ssh/authorized_keys").finish(), True, {"README.TXT"}),
    "absolute host path": (Builder().host_entry(Entry(b"/TMP/ABS", b"abs"), b"/tmp/abs").finish(),
                           False, {"tmp/abs"}),
    "file through a stored link": (link_then_file_through_it, True, {"link/escape.txt"}),
}


@pytest.mark.parametrize("case", HOSTILE, ids=list(HOSTILE))
def test_hostile_archives_write_nothing_outside_the_destination(tmp_path, case):
    content, refused, expected = HOSTILE[case]
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "keep.txt").write_bytes(b"untouched")
    archive = tmp_path / "hostile.vak"
    archive.write_bytes(content(outside) if callable(content) else content)
    dest = tmp_path / "deep" / "dest"
    dest.mkdir(parents=True)
    before = snapshot(tmp_path)

    with vak.open(archive) as a:
        if refused:
            with pytest.raises(vak.ExtractError) as raised:
                a.extractall(dest)
            assert raised.value.result.errors >= 1 and raised.value.result.messages
        else:
            assert a.extractall(dest).errors == 0

    after = snapshot(tmp_path)
    written = {k: v for k, v in after.items() if k.startswith(str(dest) + os.sep)}
    assert {k: v for k, v in after.items() if k not in written} == before
    files = {str(Path(k).relative_to(dest)) for k, v in written.items() if v[0] != "dir"}
    assert files == expected


def test_a_link_already_in_the_destination_is_not_written_through(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    dest = tmp_path / "dest"
    dest.mkdir()
    os.symlink(outside, dest / "link")
    archive = tmp_path / "a.vak"
    archive.write_bytes(Builder().host_entry(Entry(b"LINK/ESCAPE.TXT", b"escaped"), b"link/escape.txt").finish())
    with vak.open(archive) as a, pytest.raises(vak.ExtractError) as raised:
        a.extractall(dest)
    assert list(outside.iterdir()) == []
    assert any("link" in m for m in raised.value.result.messages)


def test_a_member_is_that_entry_whatever_its_name_holds(tmp_path):
    """Names that the command line would read as wildcards or as a list
    file select nothing but their own entry."""
    path = tmp_path / "odd.vak"
    builder = Builder()
    for name in [b"AB.TXT", b"A?.TXT", b"@AB.TXT", b"*.*"]:
        builder.entry(Entry(name, name.lower()))
    path.write_bytes(builder.finish())
    with vak.open(path) as a:
        for name in a.namelist():
            out = tmp_path / f"out{a.getinfo(name).index}"
            a.extract(a.getinfo(name), out)
            assert [p.name for p in out.iterdir()] == [name]
            assert (out / name).read_bytes() == name.lower().encode()
