"""The installed package: `cmake --install` puts the compiled part, the
Python files and the type stubs in one package directory, at the place
below the prefix that this interpreter searches (its own prefix, the
user's ~/.local; python/site_dir.py says which), and the installed package
imports and writes and reads an archive without the build tree."""

from __future__ import annotations

import os
import site
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR

BUILD_DIR = os.environ.get("VAK_BUILD_DIR")
SITE_DIR = SOURCE_DIR / "python" / "site_dir.py"


def site_dir(prefix) -> str:
    done = subprocess.run([sys.executable, str(SITE_DIR), str(prefix)], capture_output=True, text=True, check=True)
    return done.stdout.strip()


def test_the_directory_chosen_is_one_the_interpreter_searches():
    searched = {os.path.normpath(p) for p in sys.path}
    assert os.path.normpath(os.path.join(sys.prefix, site_dir(sys.prefix))) in searched
    if site.ENABLE_USER_SITE:
        user = site.getuserbase()
        assert os.path.normpath(os.path.join(user, site_dir(user))) == os.path.normpath(site.getusersitepackages())


@pytest.mark.skipif(not BUILD_DIR, reason="run by ctest, which names the build")
def test_the_package_installs_and_works_from_there(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    package = prefix / site_dir(prefix) / "vak"
    files = sorted(p.name for p in package.iterdir())
    assert {"__init__.py", "__init__.pyi", "_types.py", "_vak.pyi", "py.typed"} <= set(files)
    assert any(name.startswith("_vak.") and name.endswith(".so") for name in files)

    (tmp_path / "hello.txt").write_bytes(b"hello, installed world\n")
    script = ("import vak, sys\n"
              "assert vak.__file__.startswith(sys.argv[1]), vak.__file__\n"
              "with vak.create('arc.vak') as w: w.add('hello.txt')\n"
              "print(vak.open('arc.vak').read('hello.txt').decode(), end='')\n")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(package.parent)
    run = subprocess.run([sys.executable, "-c", script, str(package)], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert run.stdout == "hello, installed world\n", run.stderr
