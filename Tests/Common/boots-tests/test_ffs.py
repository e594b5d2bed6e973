#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The driver's firmware file as make-dist writes it, field by field, and
fv-insert on small volumes built here byte by byte. Every constant is
written out from the PI firmware file and volume formats, not taken from
the tools.

usage: test_ffs.py IMAGE WORK_DIR"""

import lzma
import pathlib
import struct
import subprocess
import sys
import unittest
import uuid

from boots import ffs  # the writer under test
from boots import platform_values

ROOT = pathlib.Path(__file__).resolve().parents[3]

IMAGE = WORK = None

FILE_GUID = platform_values.guid("driver_file")  # as the README names it
DEPEX = bytes.fromhex("02e268561e8184d411bcf10080c73c888102" "0640b3115bd80a4da290d5a571310ef7" "0308")
FFS2 = uuid.UUID("8C8CE578-8A3D-4F1C-9935-896185C32DD3")
LZMA_GUID = uuid.UUID("EE4E5898-3914-4259-9D6E-DC7BD79403CF")
ERASE_POLARITY = 0x800


def sections_of(data):
    """(type, body) of each section, checking each starts 4-byte aligned."""
    out, at = [], 0
    while at < len(data):
        assert at % 4 == 0, at
        size = int.from_bytes(data[at:at + 3], "little")
        out.append((data[at + 3], data[at + 4:at + size]))
        at += size
        at += -at % 4
    return out


def volume(length, erase=0xFF, files=b"", attributes=ERASE_POLARITY):
    """A volume with a 72-byte header (one block map entry and its end) and no
    extended header; files follow the header at offset 72."""
    if erase == 0:
        attributes &= ~ERASE_POLARITY
    header = bytearray(bytes(16) + FFS2.bytes_le + struct.pack("<Q", length) + b"_FVH" +
                       struct.pack("<IHHHBB", attributes, 72, 0, 0, 0, 2) +
                       struct.pack("<II", 1, length) + bytes(8))
    struct.pack_into("<H", header, 50, (-sum(struct.unpack("<36H", header))) & 0xFFFF)
    body = bytes(header) + files
    return body + bytes([erase]) * (length - len(body))


def raw_file(name, kind, data, state):
    """A file with no data checksum (0xAA) and the header checksum over the
    header with State and the data checksum byte as zero."""
    header = bytearray(uuid.UUID(name).bytes_le + b"\0\0" + bytes([kind, 0]) +
                       (24 + len(data)).to_bytes(3, "little") + b"\0")
    header[16] = (-sum(header)) & 0xFF
    header[17] = 0xAA
    header[23] = state
    return bytes(header) + data


DXE_CORE = raw_file("11111111-2222-3333-4444-555555555555", 0x05, b"core" * 5, 0xF8)


class DriverFile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = pathlib.Path(WORK) / "dist"
        subprocess.run([ROOT / "scripts" / "make-dist", IMAGE, out], check=True, capture_output=True)
        cls.image = pathlib.Path(IMAGE).read_bytes()
        cls.file = (out / "SettingsDxe.ffs").read_bytes()
        cls.dec = (out / "SettingsDriverPkg" / "SettingsDriverPkg.dec").read_text()
        cls.readme = (out / "README.md").read_text()

    def test_header(self):
        f = self.file
        self.assertEqual(uuid.UUID(bytes_le=f[0:16]), FILE_GUID)
        self.assertEqual(f[18], 0x07, "type DRIVER")
        self.assertEqual(f[19], 0x40, "data checksum on; byte alignment; not large, not fixed")
        self.assertEqual(int.from_bytes(f[20:23], "little"), len(f))
        self.assertEqual(f[23], 0x07, "state: header construction, header valid, data valid")
        header = bytearray(f[:24])
        header[17] = header[23] = 0
        self.assertEqual(sum(header) & 0xFF, 0, "header checksum")
        self.assertEqual((f[17] + sum(f[24:])) & 0xFF, 0, "data checksum")

    def test_sections(self):
        found = sections_of(self.file[24:])
        self.assertEqual([t for t, _ in found], [0x10, 0x13, 0x15], "PE32, DXE_DEPEX, USER_INTERFACE")
        self.assertEqual(found[0][1], self.image)
        self.assertEqual(found[1][1], DEPEX)
        self.assertEqual(found[2][1], "SettingsDxe\0".encode("utf-16-le"))

    def test_guid_declared_and_named(self):
        self.assertIn("gSettingsDxeFileGuid            = { 0xCE2A2004, 0xA977, 0x4C27, "
                      "{ 0xAF, 0xB4, 0x62, 0x95, 0x50, 0xA9, 0x55, 0x59 } }", self.dec)
        self.assertIn(str(FILE_GUID).upper(), self.readme)
        self.assertIn("SettingsDxe.ffs", self.readme)


class Insertion(unittest.TestCase):
    driver = ffs.driver_file(FILE_GUID, b"MZ" + bytes(62), DEPEX, "SettingsDxe")

    def placed(self, flash, free_at):
        """The file found at free_at of the volume at 0 in flash."""
        return flash[free_at:free_at + len(self.driver)]

    def test_added_in_free_space_with_state_for_the_polarity(self):
        # The core file ends at 72 + 44 = 116; the next file starts 8-aligned.
        for erase, state in ((0xFF, 0xF8), (0x00, 0x07)):
            core = DXE_CORE if erase == 0xFF else DXE_CORE[:23] + b"\x07" + DXE_CORE[24:]
            flash = volume(0x1000, erase, core)
            out, _ = ffs.insert_into_dxe_volume(flash, self.driver)
            with self.subTest(erase=erase):
                self.assertEqual(out[:116], flash[:116], "header and existing file untouched")
                self.assertEqual(out[116:120], bytes([erase]) * 4, "gap to the 8-byte boundary stays erased")
                got = self.placed(out, 120)
                self.assertEqual(got[:23], self.driver[:23])
                self.assertEqual(got[23], state)
                self.assertEqual(got[24:], self.driver[24:])
                tail = out[120 + len(self.driver):]
                self.assertEqual(tail, bytes([erase]) * len(tail))

    def test_refusals(self):
        small = volume(116 + 4 + len(self.driver) - 1, 0xFF, DXE_CORE)
        exact = volume(116 + 4 + len(self.driver), 0xFF, DXE_CORE)
        ffs.insert_into_dxe_volume(exact, self.driver)  # fits to the byte
        twice, _ = ffs.insert_into_dxe_volume(volume(0x1000, 0xFF, DXE_CORE), self.driver)
        dirty = bytearray(volume(0x1000, 0xFF, DXE_CORE))
        dirty[0x800] = 0
        cases = (
            ("no room", small, self.driver, "no room: the volume at 0x0 has"),
            ("same name twice", twice, self.driver, "already holds a file named"),
            ("free space not erased", bytes(dirty), self.driver, "not erased"),
            ("no DXE core", volume(0x1000), self.driver, "no DXE volume"),
            ("state already turned", volume(0x1000, 0xFF, DXE_CORE), self.driver[:23] + b"\xf8" + self.driver[24:],
             "not that of a complete file"),
            ("size field wrong", volume(0x1000, 0xFF, DXE_CORE), self.driver + b"\0", "the file has"),
            # 16 MiB and more take the long header, which only the third file system knows.
            ("large file in an older file system", volume(0x1000, 0xFF, DXE_CORE),
             ffs.firmware_file(FILE_GUID, 0x07, bytes(1 << 24)), "third file system"),
        )
        for name, flash, driver, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ffs.FormatError, message):
                    ffs.insert_into_dxe_volume(flash, driver)

    def test_alignment_pad_file(self):
        # A file asking for 4 KiB data alignment: a pad file in front of it.
        aligned = ffs.firmware_file(FILE_GUID, 0x07, b"data", attributes=0x40 | (5 << 3))
        out, _ = ffs.insert_into_dxe_volume(volume(0x3000, 0xFF, DXE_CORE), aligned)
        pad_size = int.from_bytes(out[120 + 20:120 + 23], "little")
        self.assertEqual(out[120 + 18], 0xF0, "pad file type")
        self.assertEqual(out[120 + 23], 0xF8)
        at = 120 + pad_size
        self.assertEqual((at + 24) % 4096, 0, "file data on 4 KiB")
        self.assertEqual(out[at:at + 16], FILE_GUID.bytes_le)
        header = bytearray(out[120:144])
        header[17] = header[23] = 0
        self.assertEqual(sum(header) & 0xFF, 0, "pad header checksum")

    def test_inside_compressed_volume(self):
        """A volume image file whose LZMA section holds a raw section and the
        DXE volume; afterwards the section decompresses to the same stream with
        the file added, and the outer file's checksums and size hold."""
        inner_volume = volume(0x1000, 0xFF, DXE_CORE)
        section_size = (4 + len(inner_volume)).to_bytes(3, "little")
        stream = bytes([8, 0, 0, 0x19]) + b"pad!" + section_size + b"\x17" + inner_volume
        packed = bytearray(lzma.compress(stream, format=lzma.FORMAT_ALONE))
        packed[5:13] = struct.pack("<Q", len(stream))
        guided = LZMA_GUID.bytes_le + struct.pack("<HH", 24, 1) + packed
        section = (4 + len(guided)).to_bytes(3, "little") + b"\x02" + guided
        outer_file = raw_file("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, section, 0xF8)
        flash = volume(0x4000, 0xFF, outer_file)
        out, where = ffs.insert_into_dxe_volume(flash, self.driver)
        self.assertIn("compressed", where)
        self.assertEqual(out[:72], flash[:72], "outer volume header untouched")
        size = int.from_bytes(out[72 + 20:72 + 23], "little")
        header = bytearray(out[72:96])
        self.assertEqual(header[17], 0xAA, "no data checksum asked for")
        header[17] = header[23] = 0
        self.assertEqual(sum(header) & 0xFF, 0, "outer file header checksum")
        self.assertEqual(out[72 + size:], b"\xff" * (len(out) - 72 - size), "behind the file: erased")
        sec_size = int.from_bytes(out[96:99], "little")
        self.assertEqual(sec_size, size - 24)
        self.assertEqual(out[99], 0x02)
        self.assertEqual(out[100:116], LZMA_GUID.bytes_le)
        self.assertEqual(struct.unpack_from("<HH", out, 116), (24, 1))
        data = out[120:96 + sec_size]
        self.assertEqual(struct.unpack_from("<Q", data, 5)[0], len(stream), "uncompressed size in the header")
        again = lzma.decompress(data, format=lzma.FORMAT_ALONE)
        self.assertEqual(len(again), len(stream))
        self.assertEqual(again[:12 + 116], stream[:12 + 116])
        self.assertEqual(again[12 + 120:12 + 120 + 16], FILE_GUID.bytes_le)

    def test_compressed_volume_no_room_outside(self):
        inner_volume = volume(0x1000, 0xFF, DXE_CORE)
        stream = (4 + len(inner_volume)).to_bytes(3, "little") + b"\x17" + inner_volume
        packed = bytearray(lzma.compress(stream, format=lzma.FORMAT_ALONE))
        packed[5:13] = struct.pack("<Q", len(stream))
        guided = LZMA_GUID.bytes_le + struct.pack("<HH", 24, 1) + packed
        section = (4 + len(guided)).to_bytes(3, "little") + b"\x02" + guided
        outer_file = raw_file("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, section, 0xF8)
        # The outer volume ends right behind its one file: the section cannot grow.
        flash = volume(72 + len(outer_file) + (-len(outer_file) % 8), 0xFF, outer_file)
        with self.assertRaisesRegex(ffs.FormatError, "no room: file"):
            ffs.insert_into_dxe_volume(flash, self.driver)


class Deletion(unittest.TestCase):
    """A file marked deleted in place: state bit 0x10 added, stored for the
    volume's erase polarity; every other byte as it was."""

    driver = Insertion.driver
    OTHER = uuid.UUID("6F3C2B1A-8D4E-4A7B-9C5D-2E1F0A9B8C7D")

    def test_marked_deleted_for_either_polarity_and_in_a_compressed_volume(self):
        other = ffs.driver_file(self.OTHER, b"MZ" + bytes(30), DEPEX, "Other")
        for erase, deleted in ((0xFF, 0xE8), (0x00, 0x17)):
            core = DXE_CORE if erase == 0xFF else DXE_CORE[:23] + b"\x07" + DXE_CORE[24:]
            flash, _ = ffs.insert_into_dxe_volume(volume(0x1000, erase, core), self.driver)
            flash, _ = ffs.insert_into_dxe_volume(flash, other)
            out, where = ffs.delete_from_dxe_volume(flash, [FILE_GUID, self.OTHER])
            with self.subTest(erase=erase):
                self.assertIn(f"deleted {FILE_GUID} at 0x78", where)
                changed = [at for at in range(len(out)) if out[at] != flash[at]]
                other_at = 120 + len(self.driver) + (-len(self.driver) % 8)
                self.assertEqual(changed, [120 + 23, other_at + 23])
                self.assertEqual((out[120 + 23], out[other_at + 23]), (deleted, deleted))

        inner, _ = ffs.insert_into_dxe_volume(volume(0x1000, 0xFF, DXE_CORE), self.driver)
        stream = (4 + len(inner)).to_bytes(3, "little") + b"\x17" + inner
        packed = bytearray(lzma.compress(stream, format=lzma.FORMAT_ALONE))
        packed[5:13] = struct.pack("<Q", len(stream))
        guided = LZMA_GUID.bytes_le + struct.pack("<HH", 24, 1) + packed
        section = (4 + len(guided)).to_bytes(3, "little") + b"\x02" + guided
        flash = volume(0x4000, 0xFF, raw_file("9E21FD93-9C72-4C15-8C4B-E77F1DB2D792", 0x0B, section, 0xF8))
        out, where = ffs.delete_from_dxe_volume(flash, [FILE_GUID])
        self.assertIn("compressed", where)
        size = int.from_bytes(out[96:99], "little")
        again = lzma.decompress(out[120:96 + size], format=lzma.FORMAT_ALONE)
        self.assertEqual(again[4 + 120 + 23], 0xE8)
        self.assertEqual(again[:4 + 120 + 23] + again[4 + 120 + 24:], stream[:4 + 120 + 23] + stream[4 + 120 + 24:])

    def test_refusals(self):
        flash, _ = ffs.insert_into_dxe_volume(volume(0x1000, 0xFF, DXE_CORE), self.driver)
        gone, _ = ffs.delete_from_dxe_volume(flash, [FILE_GUID])
        for name, image, names, message in (
                ("not there", flash, [self.OTHER], "holds 0 files named"),
                ("deleted already", gone, [FILE_GUID], "not that of a complete file"),
                ("no DXE core", volume(0x1000), [FILE_GUID], "no DXE volume")):
            with self.subTest(name):
                with self.assertRaisesRegex(ffs.FormatError, message):
                    ffs.delete_from_dxe_volume(image, names)


def main():
    global IMAGE, WORK
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    IMAGE, WORK = sys.argv[1], sys.argv[2]
    pathlib.Path(WORK).mkdir(parents=True, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[3:], exit=False, verbosity=1)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
