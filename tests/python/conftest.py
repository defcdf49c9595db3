"""Fixtures of the Python module's tests: the `vak` program of the same
build (VAK_BINARY, set by CMake; the build in ./build otherwise), a way to
run it, and a small tree whose files, modes, link and times are fixed, so
that archives of it can be compared byte for byte."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("VAK_SOURCE_DIR", Path(__file__).resolve().parents[2]))
VAK_BINARY = os.environ.get("VAK_BINARY", str(SOURCE_DIR / "build" / "vak"))
if "vak" not in sys.modules and not os.environ.get("PYTHONPATH"):
    sys.path.insert(0, str(SOURCE_DIR / "build" / "python"))

# A fixed instant (2021-03-04 05:06:08 UTC plus some nanoseconds) for
# every file of the sample tree: DOS stamps hold even seconds.
FIXED_NS = 1614834368_123456789


def run_vak(*args, cwd=None, check=True) -> subprocess.CompletedProcess:
    done = subprocess.run([VAK_BINARY, *map(os.fsdecode, args)], cwd=cwd, capture_output=True)
    if check and done.returncode != 0:
        raise AssertionError(f"vak {' '.join(map(str, args))} ended with {done.returncode}:\n"
                             f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


@pytest.fixture
def vak_run():
    return run_vak


def make_tree(root: Path) -> Path:
    """src/ under root: text, a compressible binary in a subdirectory,
    an executable script, two names that differ only in case, a name
    without a code page 437 form and a link to a file."""
    src = root / "src"
    (src / "sub").mkdir(parents=True)
    (src / "Notes.txt").write_bytes(b"the first notes\n" * 40)
    (src / "notes.txt").write_bytes(b"other notes\n")
    (src / "sub" / "data.bin").write_bytes(bytes(range(256)) * 300 + b"tail" * 1000)
    (src / "run.sh").write_bytes(b"#!/bin/sh\necho hi\n")
    os.chmod(src / "run.sh", 0o755)
    (src / "\u65e5\u672c.txt").write_bytes("\u65e5\u672c\n".encode())
    os.symlink("Notes.txt", src / "link")
    for path in [*src.rglob("*"), src]:
        os.utime(path, ns=(FIXED_NS, FIXED_NS), follow_symlinks=False)
    return src


@pytest.fixture
def tree(tmp_path) -> Path:
    return make_tree(tmp_path)


def snapshot(root: Path) -> dict:
    """Every path below root with its kind and content: what a test
    compares to see that nothing was written outside a destination."""
    seen = {}
    for dirpath, dirnames, filenames in os.walk(root):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            if p.is_symlink():
                seen[str(p)] = ("link", os.readlink(p))
            elif p.is_dir():
                seen[str(p)] = ("dir",)
            else:
                seen[str(p)] = ("file", p.read_bytes())
    return seen
