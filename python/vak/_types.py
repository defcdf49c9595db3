"""The exceptions of the vak package and the progress record.

The compiled part (vak._vak) raises these for the library's errors through
``_from_library``, which picks the class for the library's status; they are
defined here, in Python, so that they can also be standard exceptions
(a missing file is a FileNotFoundError, a bad argument a ValueError).
Nothing here reads untrusted input: messages and names arrive as text.
"""

from __future__ import annotations


class Error(Exception):
    """Every failure the library reports.

    ``status`` is the library's status name (``"bad_archive"``,
    ``"crc_error"``, ...), ``name`` the entry or file concerned ("" when
    none) and ``exit_code`` the status the ``vak`` program ends with for
    the same failure.
    """

    def __init__(self, message: str = "", *, status: str = "", name: str = "", exit_code: int = 0):
        super().__init__(message)
        self.status = status
        self.name = name
        self.exit_code = exit_code


class BadArchive(Error):
    """Not an archive, or a damaged, truncated or secured one."""


class CRCError(BadArchive):
    """An entry's data do not match its CRC or cannot be decoded; ``name``
    is the entry's name."""


class UnsafePath(Error):
    """An entry's name would lead outside the destination."""


class Cancelled(Error):
    """A progress callback returned False."""


class Unsupported(Error):
    """An entry's method is unknown, or the archive cannot take the
    operation."""


class ArchiveIOError(Error, OSError):
    """A file could not be opened, read, written or created."""


class NotFound(Error, FileNotFoundError):
    """A name matches no file (or no entry)."""


class UsageError(Error, ValueError):
    """An argument or option the operation cannot take."""


class ExtractError(Error):
    """Extraction ended with entries refused, damaged or not written; the
    others were extracted. ``result`` holds the counts and messages."""

    def __init__(self, message: str, result: "Result"):
        super().__init__(message, status="extract", exit_code=28)
        self.result = result


def _record(name: str, fields: tuple, doc: str):
    """A tuple with named fields, as collections.namedtuple makes (without
    importing it: the package stays quick to import)."""

    def __new__(cls, *values):
        if len(values) != len(fields):
            raise TypeError(f"{name} takes {len(fields)} values")
        return tuple.__new__(cls, values)

    def __repr__(self):
        return f"{name}(" + ", ".join(f"{f}={v!r}" for f, v in zip(fields, self)) + ")"

    namespace = {"__slots__": (), "__doc__": doc, "__new__": __new__, "__repr__": __repr__,
                 "_fields": fields, "__module__": "vak"}
    for i, f in enumerate(fields):
        namespace[f] = property(lambda self, i=i: self[i])
    return type(name, (tuple,), namespace)


Result = _record("Result", ("entries", "errors", "messages", "failed"),
                 """What ``extractall()`` and ``check()`` did: the entries acted on, the
    errors counted, the lines the ``vak`` program would have shown and the
    names of the entries whose data did not read back sound.""")

Progress = _record("Progress", ("done_bytes", "total_bytes", "done_entries", "total_entries", "name"),
                   """Handed to a progress callback: sizes are original sizes; ``name`` is
    the entry or file at hand, or None.""")


_BY_STATUS = {
    "bad_archive": BadArchive,
    "crc_error": CRCError,
    "io_error": ArchiveIOError,
    "not_found": NotFound,
    "unsafe_path": UnsafePath,
    "cancelled": Cancelled,
    "unsupported": Unsupported,
    "usage": UsageError,
}


def _from_library(status: str, message: str, name: str, exit_code: int) -> Error:
    cls = _BY_STATUS.get(status, Error)
    return cls(message, status=status, name=name, exit_code=exit_code)
