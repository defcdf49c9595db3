"""Reading and writing .VAK archives, in the manner of zipfile and tarfile.

    import vak

    with vak.open("backup.vak") as archive:
        for info in archive:
            print(info.name, info.size, info.date_time)
        data = archive.read("docs/readme.txt")
        archive.extractall("restore")

    with vak.create("new.vak") as archive:
        archive.add("src")                      # the tree, as vak a -s
        archive.writestr("notes.txt", b"...")

The work is done by libvak, the code the ``vak`` program runs: the same
name rules and safety rules on extraction, the same bytes on creation.
The interpreter lock is released while the library reads, decodes, packs
or writes, so other Python threads go on meanwhile. One archive object is
used by one call at a time (calls from several threads wait for each
other); distinct archive objects work in parallel.

Archives are untrusted input: the library checks every record, and
extraction writes nothing outside its destination.
"""

from __future__ import annotations

import io
import os
import time
TYPE_CHECKING = False  # typing is not imported at run time: the package stays quick to import

from . import _vak
from ._types import (
    ArchiveIOError,
    BadArchive,
    Cancelled,
    CRCError,
    Error,
    ExtractError,
    NotFound,
    Progress,
    Result,
    Unsupported,
    UnsafePath,
    UsageError,
)

__all__ = [
    "open", "create", "VakFile", "VakWriter", "VakInfo", "Progress", "Result",
    "Error", "BadArchive", "CRCError", "UnsafePath", "Cancelled", "Unsupported",
    "ArchiveIOError", "NotFound", "UsageError", "ExtractError",
    "library_version",
]

if TYPE_CHECKING:  # the names of the annotations
    from typing import Callable, Iterable, Iterator, List, Optional, Tuple, Union

    PathLike = Union[str, bytes, os.PathLike]
    ProgressCallback = Callable[[Progress], Optional[bool]]

library_version: str = _vak.library_version
__version__ = library_version


def _path_bytes(path) -> bytes:
    return os.fsencode(path)


class VakInfo:
    """One entry of an archive.

    ``name`` is the path the entry is extracted as: the exact host path
    kept by ``vak a -k`` when the archive has one (and the archive was
    opened with ``exact_host=True``), else the stored DOS name.
    ``dos_name`` is always the stored name, ``host_name`` the exact host
    path or "". ``kind`` is "file", "directory", "link" or "label".
    ``date_time`` is the stored DOS stamp as (year, month, day, hour,
    minute, second), as zipfile gives it; ``mtime`` and ``mtime_ns`` are
    the modification time as POSIX time (the exact time of ``-k`` when
    kept, else the DOS stamp read as local time). ``mode`` is the
    permission bits kept by ``-k``, or None; ``attributes`` the DOS
    attribute byte; ``method`` 0 (stored) to 4; ``crc`` the CRC-32 of the
    data.
    """

    __slots__ = (
        "index", "name", "dos_name", "host_name", "kind", "size", "packed_size", "method", "crc",
        "date_time", "mtime", "mtime_ns", "attributes", "mode", "link_target",
    )

    def __init__(self, fields: tuple, exact_host: bool = True):
        (self.index, self.dos_name, self.host_name, self.kind, self.size, self.packed_size, self.method,
         self.crc, sec, nsec, dos_date, dos_time, self.attributes, mode, self.link_target) = fields
        self.name = self.host_name if (exact_host and self.host_name) else self.dos_name
        self.mtime_ns = sec * 1_000_000_000 + nsec
        self.mtime = sec + nsec / 1e9
        self.mode = mode if mode else None
        self.date_time = ((dos_date >> 9) + 1980, (dos_date >> 5) & 15, dos_date & 31,
                          dos_time >> 11, (dos_time >> 5) & 63, (dos_time & 31) * 2)

    @property
    def filename(self) -> str:
        """The same as ``name`` (zipfile's spelling)."""
        return self.name

    def is_dir(self) -> bool:
        return self.kind == "directory"

    def is_link(self) -> bool:
        return self.kind == "link"

    def is_file(self) -> bool:
        return self.kind == "file"

    def __repr__(self) -> str:
        return f"<VakInfo {self.name!r} {self.kind} size={self.size}>"


class _EntryRaw(io.RawIOBase):
    """The raw stream of one entry's data; the CRC is checked at its end
    (CRCError, naming the entry, when it does not match)."""

    def __init__(self, reader, name: str):
        super().__init__()
        self._reader = reader
        self.name = name

    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        if self.closed:
            raise ValueError("I/O operation on a closed entry")
        return self._reader.readinto(buffer)

    def close(self) -> None:
        if not self.closed:
            self._reader.close()
        super().close()


def _routine_line(line: str) -> bool:
    """Whether an extraction's line reports no error: the archive's name,
    an entry written, the count."""
    words = line.split()
    return (line.startswith(("Processing ", "CRC ok for "))
            or (len(words) == 2 and words[0].isdigit() and words[1] in ("file.", "files.")))


class VakFile:
    """An archive open for reading; see ``vak.open``."""

    def __init__(self, file, *, exact_host: bool = True, threads: int = 1,
                 progress: Optional[ProgressCallback] = None):
        self._exact_host = exact_host
        self._threads = threads
        if isinstance(file, (str, bytes, os.PathLike)):
            self.filename: Optional[str] = os.fsdecode(file)
            self._handle = _vak.Archive.open_path(_path_bytes(file), threads, exact_host, progress)
        elif hasattr(file, "readinto") or hasattr(file, "read"):
            self.filename = getattr(file, "name", None)
            if not isinstance(self.filename, str):
                self.filename = None
            self._handle = _vak.Archive.open_file(file, threads, exact_host, progress)
        else:
            raise TypeError("vak.open takes a path or a binary file object")
        self._infos = [VakInfo(fields, exact_host) for fields in self._handle.entries()]

    # -- the context manager and closing ---------------------------------
    def __enter__(self) -> "VakFile":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def close(self) -> None:
        """Closes the archive; entry streams still open go on reading."""
        self._handle.close()

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self._infos)} entries"
        return f"<vak.VakFile {self.filename!r} {state}>"

    # -- the archive's entries -------------------------------------------
    def __iter__(self) -> Iterator[VakInfo]:
        return iter(self.infolist())

    def __len__(self) -> int:
        return len(self._infos)

    def infolist(self) -> List[VakInfo]:
        """Every entry, in archive order (directories and the volume
        label included)."""
        return list(self._infos)

    def namelist(self) -> List[str]:
        return [info.name for info in self._infos]

    def getinfo(self, name: str) -> VakInfo:
        """The entry of that name: the exact host name first, then the
        stored name (either separator, without regard to case). KeyError
        when there is none, as zipfile."""
        index = self._handle.find(_path_bytes(name))
        if index is None:
            raise KeyError(f"There is no item named {name!r} in the archive")
        return self._infos[index]

    def _member(self, member: Union[str, VakInfo]) -> VakInfo:
        if isinstance(member, VakInfo):
            if member.index >= len(self._infos) or self._infos[member.index] is not member:
                return self.getinfo(member.name)
            return member
        return self.getinfo(member)

    @property
    def comment(self) -> str:
        """The archive comment, "" when none."""
        return self._handle.comment()

    @property
    def label(self) -> str:
        """The stored volume label, "" when none."""
        return self._handle.label()

    @property
    def envelope(self) -> str:
        """The security envelope: "none", "verified", "damaged" (its digest
        does not match) or "unverifiable" (a kind the library cannot check)."""
        return self._handle.envelope()

    # -- data ------------------------------------------------------------
    def read(self, member: Union[str, VakInfo]) -> bytes:
        """The data of a file entry (a link's: its target text), CRC
        checked (CRCError naming the entry when it does not match); b""
        for a directory or the volume label."""
        info = self._member(member)
        if info.kind in ("directory", "label"):
            return b""
        return self._handle.read(info.index)

    def open(self, member: Union[str, VakInfo], mode: str = "r") -> io.BufferedReader:
        """A binary file object reading the entry's data; the CRC is
        checked when it reaches the end."""
        if mode not in ("r", "rb"):
            raise ValueError("entries are opened for reading only")
        info = self._member(member)
        if info.kind in ("directory", "label"):
            return io.BufferedReader(io.BytesIO(b""))
        raw = _EntryRaw(self._handle.open_entry(info.index), info.name)
        return io.BufferedReader(raw)

    def test(self) -> Optional[str]:
        """Reads every entry's data and checks it; the name of the first
        damaged entry, or None, as zipfile's testzip(). A damaged record
        (rather than damaged data) raises BadArchive."""
        index = self._handle.first_damaged()
        return None if index is None else self._infos[index].name

    testzip = test

    def check(self, *, progress: Optional[ProgressCallback] = None) -> Result:
        """Tests the archive as ``vak t`` does (with ``threads`` of
        ``vak.open``): the entries tested, the errors counted, the lines
        the program would have shown and the names of the entries that
        failed. Data that cannot be decoded end the test, as they end
        ``vak t``: BadArchive."""
        return Result(*self._handle.test(self._threads, self._exact_host, progress))

    # -- extraction ------------------------------------------------------
    def extract(self, member: Union[str, VakInfo], path: Optional[PathLike] = None, *,
                overwrite: bool = False, progress: Optional[ProgressCallback] = None) -> str:
        """Extracts one entry below ``path`` (the current directory when
        None) with its stored path, under the rules of ``vak x``; returns
        the path it was written to. ``overwrite``: False replaces an
        existing file only by a newer entry (vak's default), True always."""
        info = self._member(member)
        destination = os.getcwd() if path is None else os.fspath(path)
        self._extract(destination, [info], overwrite, progress)
        # Where vak x puts it: a drive and leading separators dropped.
        name = info.name.replace("\\", "/")
        if len(name) >= 2 and name[1] == ":" and name[0].isalpha():
            name = name[2:]
        return os.path.join(os.fsdecode(destination), *name.lstrip("/").split("/"))

    def extractall(self, path: Optional[PathLike] = None, members: Optional[Iterable[Union[str, VakInfo]]] = None,
                   *, overwrite: bool = False, progress: Optional[ProgressCallback] = None) -> Result:
        """Extracts every entry (or those of ``members``) below ``path``
        (the current directory when None) under the rules of ``vak x``:
        names with ``..`` are refused, leading separators and drives
        dropped, nothing is written through links or outside the
        destination, every file goes in place by a rename. Raises
        ExtractError once the others are extracted when any entry was
        refused, damaged or could not be written."""
        destination = os.getcwd() if path is None else os.fspath(path)
        infos = None if members is None else [self._member(m) for m in members]
        if infos is not None and not infos:
            return Result(0, 0, [], [])
        return self._extract(destination, infos, overwrite, progress)

    def _extract(self, destination, infos, overwrite, progress) -> Result:
        # Exactly the members given (not names read as patterns).
        indices = None if infos is None else [i.index for i in infos]
        result = Result(*self._handle.extract(_path_bytes(destination), indices, self._threads, overwrite, True,
                                              self._exact_host, progress))
        if result.errors:
            said = [m.strip() for m in result.messages if not _routine_line(m)]
            raise ExtractError(f"{result.errors} error(s) while extracting: " + "; ".join(said[:3]), result)
        return result


class VakWriter:
    """A new archive being written; see ``vak.create``."""

    def __init__(self, path: PathLike, method: Optional[int] = 4, level: int = 6, keep_host: bool = True,
                 threads: int = 0, *, q_plus: bool = False, store_directories: bool = False,
                 progress: Optional[ProgressCallback] = None):
        if method is not None and not 0 <= method <= 4:
            raise ValueError("method is 0 (store) to 4, or None")
        if not 0 <= level <= 10:
            raise ValueError("level is 0 (slowest) to 10 (fastest)")
        if threads < 0:
            raise ValueError("threads is 0 (one per core) or more")
        self.filename = os.fsdecode(path)
        if not self.filename:
            raise ValueError("an archive needs a name")
        self._handle = _vak.Writer(_path_bytes(path), method, level, q_plus, keep_host, store_directories,
                                   threads, progress)

    def __enter__(self) -> "VakWriter":
        return self

    def __exit__(self, exc_type, exc, tb) -> None:
        if exc_type is None:
            self.close()
        else:
            self.discard()

    def add(self, path: PathLike, arcname: Optional[PathLike] = None, recursive: bool = True) -> None:
        """Adds a file, or a directory with its tree when ``recursive``
        (as ``vak a -s``), stored as ``vak a`` stores the path as given
        (``arcname``: under that name instead: relative, without ``.`` or
        ``..`` components). A missing file raises FileNotFoundError at
        once."""
        self._handle.add(_path_bytes(path), b"" if arcname is None else _path_bytes(arcname), recursive)

    def writestr(self, name: Union[str, VakInfo], data: Union[bytes, bytearray, memoryview, str],
                 date_time: Optional[Tuple[int, int, int, int, int, int]] = None) -> None:
        """Adds a file entry holding data (str is written as UTF-8), dated
        ``date_time`` (local time, as zipfile's) or now."""
        if isinstance(name, VakInfo):
            if date_time is None:
                date_time = name.date_time
            name = name.name
        if isinstance(data, str):
            data = data.encode("utf-8")
        mtime = -1 if date_time is None else int(time.mktime(tuple(date_time) + (0, 0, -1)))
        self._handle.add_data(_path_bytes(name), data, mtime)

    def close(self) -> None:
        """Writes the archive: every add is packed now, as ``vak a`` runs,
        and the archive takes the place of what stood at the path only
        once it is complete. Closing again after that does nothing; after
        a close that raised, closing again raises again (nothing was
        written, and the writer takes no more adds)."""
        self._handle.close()

    def discard(self) -> None:
        """Drops the archive: nothing is written."""
        self._handle.discard()

    @property
    def closed(self) -> bool:
        return self._handle.closed


def open(file, *, exact_host: bool = True, threads: int = 1,
         progress: Optional[ProgressCallback] = None) -> VakFile:
    """Opens an archive (or self-extractor) for reading: a path, or a
    binary file object, which the library reads to its end into a
    temporary file of its own (removed when the archive is closed).

    ``exact_host=False`` reads the DOS view (as ``-k0``): exact host names,
    modes and links are not used. ``threads`` is the worker threads of
    ``check()`` and extraction (``-j``; 0 one per core). ``progress`` is
    called while the archive is read; returning False cancels
    (Cancelled)."""
    return VakFile(file, exact_host=exact_host, threads=threads, progress=progress)


def create(path: PathLike, method: Optional[int] = 4, level: int = 6, keep_host: bool = True, threads: int = 0,
           *, q_plus: bool = False, store_directories: bool = False,
           progress: Optional[ProgressCallback] = None) -> VakWriter:
    """Creates the archive at ``path`` as ``vak a`` would: nothing is
    written until ``close()`` (the end of the ``with`` block), which
    replaces what stood there; a block left by an exception writes
    nothing.

    ``method``: 0 stores, 1 to 4 pack (``-m0`` to ``-m4``; 4 is the
    default); None gives no method switch (with ``q_plus``, each file's
    method is then chosen). ``level`` is the packer's speed level, higher
    packs faster and larger: 6, the default, is ``vak a`` without a speed
    switch (the same as ``-q5``); 1 to 10 are ``-q0`` to ``-q9``, 0 the
    slowest search of all. ``q_plus`` (``-q+``) packs smallest, ``level``
    then does not matter. ``keep_host`` (``-k``) keeps exact names, modes,
    times and links. ``store_directories`` (``-S``) stores the directories
    of a tree added recursively as entries too. ``threads`` (``-j``): 0 one
    per core; the archive's bytes do not depend on it. ``progress`` is
    called for each entry as it is written (its totals are 0: not known
    before the files are found)."""
    return VakWriter(path, method, level, keep_host, threads, q_plus=q_plus,
                     store_directories=store_directories, progress=progress)
