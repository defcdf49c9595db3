"""The installed package: `cmake --install` puts the compiled part, the
Python files and the type stubs in one package directory below the
prefix, at the place this interpreter searches for packages when the
prefix is its own, and the installed package imports and reads an
archive without the build tree."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

BUILD_DIR = os.environ.get("VAK_BUILD_DIR")
INSTALL_DIR = os.environ.get("VAK_PYTHON_INSTALL_DIR")
pytestmark = pytest.mark.skipif(not BUILD_DIR or not INSTALL_DIR, reason="run by ctest, which names the build")


def test_the_package_installs_where_python_finds_it(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    package = prefix / INSTALL_DIR / "vak"
    files = sorted(p.name for p in package.iterdir())
    assert {"__init__.py", "__init__.pyi", "_types.py", "_vak.pyi", "py.typed"} <= set(files)
    assert any(name.startswith("_vak.") and name.endswith(".so") for name in files)
    # Under the interpreter's own prefix the directory is on its path.
    assert os.path.join(sys.prefix, INSTALL_DIR) in [os.path.normpath(p) for p in sys.path]

    (tmp_path / "hello.txt").write_bytes(b"hello, installed world\n")
    script = ("import vak, sys\n"
              "assert vak.__file__.startswith(sys.argv[1]), vak.__file__\n"
              "with vak.create('arc.vak') as w: w.add('hello.txt')\n"
              "print(vak.open('arc.vak').read('hello.txt').decode(), end='')\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(prefix / INSTALL_DIR)
    run = subprocess.run([sys.executable, "-c", script, str(package)], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert run.stdout == "hello, installed world\n", run.stderr
