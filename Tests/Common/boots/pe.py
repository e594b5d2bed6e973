# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The few fields of a PE32+ image that the hand-over needs, read as the
PE/COFF format lays them out: the sections, the entry point, the preferred
base, and the debug directory with the CodeView record's file name.

Used by make-dist (the symbol file must describe the image it ships with), by
the platform test and by the Secure Boot test (which alters the entry point's
byte)."""
import struct

DEBUG_DIRECTORY = 6
DEBUG_TYPE_CODEVIEW = 2
DEBUG_ENTRY_SIZE = 28
CODEVIEW_SIGNATURE = b"RSDS"


class Image:
    def __init__(self, data):
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        count, symbols, symbol_count, optional_size = struct.unpack_from("<H4xIIH", data, pe + 6)
        # Names longer than eight bytes sit in the string table after the
        # symbols, named "/offset" in the section header.
        strings = symbols + 18 * symbol_count if symbols else None
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.data = data
        self.entry = struct.unpack_from("<I", data, optional + 16)[0]
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.size_of_image = struct.unpack_from("<I", data, optional + 56)[0]
        directories = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(directories)]
        self.sections = []
        for index in range(count):
            name, virtual_size, rva, raw_size, raw_pointer = struct.unpack_from(
                "<8sIIII", data, optional + optional_size + 40 * index)
            name = name.rstrip(b"\0").decode("latin-1")
            if strings is not None and name.startswith("/") and name[1:].isdigit():
                at = strings + int(name[1:])
                name = data[at:data.index(b"\0", at)].decode("latin-1")
            self.sections.append((name, rva, virtual_size, raw_pointer, raw_size))

    def file_offset(self, rva):
        """Where the byte at an RVA sits in the file."""
        for _, start, virtual_size, raw_pointer, raw_size in self.sections:
            if start <= rva < start + min(virtual_size, raw_size):
                return raw_pointer + rva - start
        raise ValueError("RVA 0x%x is not in the file" % rva)

    def read(self, rva, size):
        """The bytes at an RVA, zero beyond a section's raw data."""
        for _, start, virtual_size, raw_pointer, raw_size in self.sections:
            if start <= rva and rva + size <= start + max(virtual_size, raw_size):
                offset = rva - start
                chunk = self.data[raw_pointer + offset:raw_pointer + min(offset + size, raw_size)]
                return chunk + bytes(size - len(chunk))
        raise ValueError("RVA 0x%x is in no section" % rva)

    def debug_entries(self):
        """(type, rva, size) of each debug directory entry."""
        if len(self.directories) <= DEBUG_DIRECTORY:
            return []
        rva, size = self.directories[DEBUG_DIRECTORY]
        table = self.read(rva, size) if size else b""
        return [struct.unpack_from("<12xIIII", table, offset)[:3]
                for offset in range(0, len(table) - DEBUG_ENTRY_SIZE + 1, DEBUG_ENTRY_SIZE)]

    def codeview_name(self):
        """The file name in the CodeView record, or None."""
        for kind, size, rva in self.debug_entries():
            if kind == DEBUG_TYPE_CODEVIEW and rva:
                record = self.read(rva, size)
                if record[:4] == CODEVIEW_SIGNATURE:
                    return record[24:].split(b"\0")[0].decode("latin-1")
        return None

    def loaded(self, name):
        """A section's bytes as loaded, with the debug directory and the
        records it points to blanked: those name the file they sit in."""
        for section, rva, virtual_size, raw_pointer, raw_size in self.sections:
            if section != name:
                continue
            body = bytearray(self.data[raw_pointer:raw_pointer + min(virtual_size, raw_size)])
            body += bytes(virtual_size - len(body))
            blanks = [self.directories[DEBUG_DIRECTORY]] if len(self.directories) > DEBUG_DIRECTORY else []
            blanks += [(record, size) for _, size, record in self.debug_entries()]
            for start, size in blanks:
                low, high = max(start, rva), min(start + size, rva + virtual_size)
                if low < high:
                    body[low - rva:high - rva] = bytes(high - low)
            return bytes(body)
        return None


def describes(symbols, image):
    """None when the symbol file holds the image's code and data at the same
    places; else what differs."""
    loadable = [s[0] for s in image.sections]
    if symbols.entry != image.entry or symbols.image_base != image.image_base:
        return "entry point or preferred base differ"
    for name in loadable:
        mine = [s[1:3] for s in image.sections if s[0] == name]
        theirs = [s[1:3] for s in symbols.sections if s[0] == name]
        if mine != theirs:
            return "section %s lies elsewhere" % name
        if symbols.loaded(name) != image.loaded(name):
            return "section %s differs" % name
    return None
