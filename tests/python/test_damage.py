"""Damaged entries: a CRC that does not match, or packed data that cannot
be decoded, give CRCError naming the entry from read() and from an entry
stream once it reaches its end, and test() names the first (as zipfile's
testzip). check() and extraction follow vak t and vak x: a wrong CRC is
counted and the run goes on (ExtractError once the sound entries are
written), data that cannot be decoded end the run (BadArchive); neither
replaces a file by a damaged entry."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

import vak
from archive_bytes import Builder, Entry
from conftest import run_vak

SOUND = b"sound data\n" * 20
BAD = b"damaged data\n" * 20


def damaged_archive(tmp_path: Path, bad: Entry) -> Path:
    path = tmp_path / "damaged.vak"
    path.write_bytes(Builder().entry(Entry(b"FIRST.TXT", SOUND)).entry(bad)
                     .entry(Entry(b"LAST.TXT", SOUND)).finish())
    return path


def packed_entry(tmp_path: Path) -> Entry:
    """The entry BAD.TXT as vak a packs it (method 4), taken out of its
    archive so that a test can change it."""
    (tmp_path / "p").mkdir(exist_ok=True)
    (tmp_path / "p" / "BAD.TXT").write_bytes(BAD * 10)
    run_vak("a", "packed", "BAD.TXT", cwd=tmp_path / "p")
    raw = (tmp_path / "p" / "packed.vak").read_bytes()
    body_at = 8 + 2
    size = raw[8]
    header = raw[body_at:body_at + size]
    packed = int.from_bytes(header[1:5], "little")
    return Entry(b"BAD.TXT", raw[body_at + size:body_at + size + packed], method=header[0],
                 claimed_size=int.from_bytes(header[5:9], "little"), crc=int.from_bytes(header[14:18], "little"))


def packed_then_spoiled(tmp_path: Path) -> Entry:
    """The packed entry with bytes in the middle of its data overwritten:
    the decoder or the CRC must catch it."""
    e = packed_entry(tmp_path)
    data = bytearray(e.data)
    data[len(data) // 2:len(data) // 2 + 4] = b"\xff\x00\xff\x00"
    e.data = bytes(data)
    return e


DAMAGE = {
    # case: (the damaged entry, whether the run goes on past it)
    "wrong crc": (lambda tmp_path: Entry(b"BAD.TXT", BAD, wrong_crc=True), True),
    "spoiled packed data": (packed_then_spoiled, False),
}


@pytest.fixture(params=list(DAMAGE))
def damage(request, tmp_path):
    make, goes_on = DAMAGE[request.param]
    return damaged_archive(tmp_path, make(tmp_path)), goes_on


@pytest.fixture
def damaged(damage) -> Path:
    return damage[0]


def test_reading_a_damaged_entry_names_it(damaged):
    with vak.open(damaged) as a:
        assert a.read("FIRST.TXT") == SOUND and a.read("LAST.TXT") == SOUND
        with pytest.raises(vak.CRCError) as raised:
            a.read("BAD.TXT")
        assert raised.value.name == "BAD.TXT" and isinstance(raised.value, vak.BadArchive)
        with a.open("BAD.TXT") as f, pytest.raises(vak.CRCError) as raised:
            while f.read(64):
                pass
        assert raised.value.name == "BAD.TXT"
        # The archive goes on serving after the error.
        assert a.read("LAST.TXT") == SOUND


def test_test_and_check_find_the_damaged_entry(damage):
    damaged, goes_on = damage
    with vak.open(damaged) as a:
        assert a.test() == "BAD.TXT" and a.testzip() == "BAD.TXT"
        if goes_on:
            result = a.check()
            assert (result.entries, result.errors, result.failed) == (3, 1, ["BAD.TXT"])
            assert any("BAD.TXT" in line for line in result.messages)
        else:
            with pytest.raises(vak.BadArchive) as raised:
                a.check()
            assert raised.value.exit_code == run_vak("t", damaged, check=False).returncode


def test_extraction_keeps_the_sound_entries_and_the_old_file(damage, tmp_path):
    damaged, goes_on = damage
    dest = tmp_path / "out"
    dest.mkdir()
    (dest / "BAD.TXT").write_bytes(b"the old file")
    with vak.open(damaged) as a:
        if goes_on:
            with pytest.raises(vak.ExtractError) as raised:
                a.extractall(dest, overwrite=True)
            assert (raised.value.result.errors, raised.value.result.failed) == (1, ["BAD.TXT"])
            assert (dest / "LAST.TXT").read_bytes() == SOUND
        else:
            with pytest.raises(vak.BadArchive):
                a.extractall(dest, overwrite=True)
    assert (dest / "FIRST.TXT").read_bytes() == SOUND
    assert (dest / "BAD.TXT").read_bytes() == b"the old file"


def test_a_sound_archive_tests_clean(tmp_path):
    path = tmp_path / "sound.vak"
    path.write_bytes(Builder().entry(Entry(b"A.TXT", SOUND)).finish())
    with vak.open(path) as a:
        assert a.test() is None
        assert a.check().errors == 0


@pytest.mark.skipif(bool(os.environ.get("VAK_UNDER_SANITIZER")),
                    reason="the address sanitizer's shadow memory needs more address space than the limit")
def test_a_size_the_header_only_claims_is_never_allocated(tmp_path):
    """A small packed entry whose header claims 4 GiB of data: reading it
    (in a process whose address space is held to 1 GiB) reports the damage
    rather than running out of memory."""
    e = packed_entry(tmp_path)
    e.claimed_size = 0xFFFFFFF0
    path = tmp_path / "huge.vak"
    path.write_bytes(Builder().entry(e).finish())
    script = f"""
import resource, vak
resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
a = vak.open({str(path)!r})
assert a.getinfo("BAD.TXT").size == 0xFFFFFFF0
for read in (lambda: a.read("BAD.TXT"), lambda: a.open("BAD.TXT").read()):
    try:
        read()
    except vak.BadArchive:
        pass
    else:
        raise AssertionError("read")
print("bounded")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert done.stdout.strip() == "bounded", done.stderr
