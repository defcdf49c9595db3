"""Prints where below PREFIX the package vak is installed so that this
interpreter finds it, relative to PREFIX: run by `cmake --install` (the
prefix is known only then) and by the install test.

    python3 python/site_dir.py PREFIX

- PREFIX is the interpreter's own (Debian's /usr): its directory for the
  packages of the system (lib/python3/dist-packages on Debian).
- Else the first directory on the interpreter's search path, or its user
  directory, below PREFIX (/usr/local: lib/python3.11/dist-packages on
  Debian; ~/.local: the user's site-packages).
- Else the usual lib/pythonX.Y/site-packages, which PYTHONPATH then names.

Input: a path from the command line; nothing is read or written.
"""

import os
import site
import sys
import sysconfig


def below(path: str, prefix: str):
    relative = os.path.relpath(os.path.abspath(path), prefix)
    return None if relative == os.pardir or relative.startswith(os.pardir + os.sep) else relative


def site_dir(prefix: str) -> str:
    prefix = os.path.abspath(prefix)
    if prefix in (os.path.abspath(sys.prefix), os.path.abspath(sys.base_prefix)):
        try:  # the directory packages of the system go to (Debian: lib/python3/dist-packages)
            own = [p for p in site.getsitepackages() if below(p, prefix)]
        except AttributeError:
            own = []
        own.sort(key=lambda p: (not p.endswith("dist-packages") or "/local/" in p, len(p)))
        if own:
            return below(own[0], prefix)
    candidates = [p for p in sys.path if p.endswith(("site-packages", "dist-packages"))]
    if site.ENABLE_USER_SITE:
        candidates.append(site.getusersitepackages())
    for path in candidates:
        relative = below(path, prefix)
        if relative:
            return relative
    return os.path.relpath(sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix}),
                           prefix)


if __name__ == "__main__":
    print(site_dir(sys.argv[1]))
