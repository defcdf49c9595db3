"""Archive bytes written by the tests themselves, for archives the archiver
would never make: stored entries with any name, stamp or (deliberately
wrong) CRC, host-attributes blocks whose path is any text, and cut or
damaged archives. The layout is the one the format code reads and writes
(format/Records.cpp, format/HostBlock.cpp; doc/host-attributes.md for the
block); the byte-identity tests check that the plain parts match what
`vak a` writes.
"""

from __future__ import annotations

import struct
import zlib
from dataclasses import dataclass

MAGIC = bytes(b ^ 0xFF for b in (0xB4, 0xA8, 0xA9, 0xBE, 0xB4, 0xCE))
FLAGS_WRITTEN = 3
BLOCK_HOST_ATTRIBUTES = 8
TRAILER = bytes([3, 5, 0]) + b"KWVAK" + bytes([0])
DATE_2025_01_01 = 0x5A21
TIME_NOON = 0x6000


@dataclass
class Entry:
    name: bytes
    data: bytes = b""
    date: int = DATE_2025_01_01
    time: int = TIME_NOON
    attributes: int = 0x20
    method: int = 0           # stored; the data are written as they are
    wrong_crc: bool = False
    claimed_size: int = 0     # when not 0, the original size written instead
    crc: int | None = None    # when given, the CRC written instead of the data's (packed data)


def header_body(e: Entry) -> bytes:
    crc = (zlib.crc32(e.data) if e.crc is None else e.crc) ^ (0x1000 if e.wrong_crc else 0)
    original = e.claimed_size or len(e.data)
    return struct.pack("<BIIHHBI", e.method, len(e.data), original, e.time, e.date, e.attributes, crc) + e.name


def entry_record(e: Entry) -> bytes:
    body = header_body(e)
    size = len(body)
    assert 19 <= size <= 255, "a header holds a name of 1 to 237 bytes"
    return bytes([size, sum(body) & 0xFF]) + body + e.data


def record_id(e: Entry) -> int:
    """The identity a host block names its entry by: the CRC-32 of the
    header's size byte and body, backslashes of the name taken as '/'."""
    body = header_body(e)
    fields, name = body[:18], body[18:].replace(b"\\", b"/")
    return zlib.crc32(bytes([len(body)]) + fields + name)


def block(type_: int, data: bytes) -> bytes:
    return struct.pack("<BH", type_, len(data)) + data


def host_block(entry_id: int, path: bytes, kind: int = 0, mode: int | None = None,
               seconds: int | None = None, nanoseconds: int = 0) -> bytes:
    def item(tag: int, data: bytes) -> bytes:
        return struct.pack("<BH", tag, len(data)) + data

    data = b"vkHA" + bytes([1]) + struct.pack("<I", entry_id)
    data += item(1, path) + item(2, bytes([kind]))
    if mode is not None:
        data += item(3, struct.pack("<H", mode))
    if seconds is not None:
        data += item(4, struct.pack("<qI", seconds, nanoseconds))
    return block(BLOCK_HOST_ATTRIBUTES, data)


class Builder:
    def __init__(self):
        self.records = b""

    def entry(self, e: Entry) -> "Builder":
        self.records += entry_record(e)
        return self

    def host_entry(self, e: Entry, path: bytes, kind: int = 0, mode: int | None = None) -> "Builder":
        """An entry followed by a host block that names it; whether the
        path belongs to the entry's name is the caller's choice."""
        self.records += entry_record(e) + host_block(record_id(e), path, kind, mode)
        return self

    def finish(self) -> bytes:
        return MAGIC + bytes([0, FLAGS_WRITTEN]) + self.records + TRAILER
