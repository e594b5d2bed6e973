#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The image's debug entry and its symbol file as make-dist hands them over:
the CodeView record names the image and nothing else, the symbol file holds
the image's own code and data, gdb finds the entry point's source line at
any load address, and make-dist refuses a symbol file of another image.

usage: test_symbols.py IMAGE WORK_DIR"""

import pathlib
import re
import shutil
import subprocess
import sys
import unittest

from boots import pe

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

IMAGE = WORK = None
ENTRY_SOURCE = "SettingsDxe/ImageEntry.cpp"


def entry_line():
    """The line on which the image entry point is defined."""
    for number, line in enumerate((ROOT / ENTRY_SOURCE).read_text().splitlines(), 1):
        if re.search(r"\bImageEntryPoint\(", line):
            return number
    raise AssertionError("no ImageEntryPoint in " + ENTRY_SOURCE)


def make_dist(image, out):
    return subprocess.run([ROOT / "scripts" / "make-dist", image, out], capture_output=True, text=True)


class Symbols(unittest.TestCase):
    def setUp(self):
        self.image = pe.Image(IMAGE.read_bytes())
        self.symbols_path = IMAGE.with_suffix(".debug")
        self.symbols = pe.Image(self.symbols_path.read_bytes())

    def test_codeview_entry_names_the_image_only(self):
        kinds = [kind for kind, _, _ in self.image.debug_entries()]
        self.assertEqual(1, kinds.count(pe.DEBUG_TYPE_CODEVIEW), kinds)
        self.assertEqual("SettingsDxe.pdb", self.image.codeview_name())

    def test_symbol_file_holds_the_images_code_and_data(self):
        self.assertIsNone(pe.describes(self.symbols, self.image))
        names = [s[0] for s in self.symbols.sections]
        self.assertIn(".debug_line", names)
        self.assertIn(".debug_info", names)

    def test_no_build_path_in_either_file(self):
        for path in (IMAGE, self.symbols_path):
            data = path.read_bytes()
            for folder in (ROOT, IMAGE.parent.resolve()):
                self.assertNotIn(str(folder).encode(), data, path.name)

    def test_gdb_resolves_the_entry_point_at_a_load_address(self):
        for base in (0x7E5A0000, 0xEADB000):
            address = base + self.image.entry
            done = subprocess.run(
                ["gdb", "-nx", "-batch",
                 "-ex", "add-symbol-file %s -o %d" % (self.symbols_path, base - self.image.image_base),
                 "-ex", "info line *0x%x" % address],
                capture_output=True, text=True, timeout=60)
            found = re.search(r'Line (\d+) of "([^"]+)" starts at address 0x([0-9a-f]+) <ImageEntryPoint', done.stdout)
            self.assertIsNotNone(found, done.stdout + done.stderr)
            self.assertEqual((entry_line(), "./" + ENTRY_SOURCE, address),
                             (int(found.group(1)), found.group(2), int(found.group(3), 16)))

    def test_make_dist_ships_the_symbol_file_and_refuses_a_stale_one(self):
        good = WORK / "good"
        done = make_dist(IMAGE, good)
        self.assertEqual(0, done.returncode, done.stderr)
        self.assertEqual(self.symbols_path.read_bytes(), (good / "SettingsDxe.debug").read_bytes())
        sums = (good / "SHA256SUMS").read_text()
        self.assertRegex(sums, r"(?m)^[0-9a-f]{64}  SettingsDxe\.debug$")

        # One code byte changed: the image's old symbol file no longer fits.
        stale = WORK / "stale"
        stale.mkdir(parents=True, exist_ok=True)
        altered = bytearray(IMAGE.read_bytes())
        _, rva, _, raw_pointer, _ = next(s for s in self.image.sections if s[0] == ".text")
        altered[raw_pointer + self.image.entry - rva] ^= 0xFF
        (stale / "SettingsDxe.efi").write_bytes(altered)
        shutil.copyfile(self.symbols_path, stale / "SettingsDxe.debug")
        done = make_dist(stale / "SettingsDxe.efi", WORK / "stale-dist")
        self.assertNotEqual(0, done.returncode)
        self.assertIn("section .text differs", done.stderr)
        self.assertFalse((WORK / "stale-dist").exists())

        (stale / "SettingsDxe.debug").unlink()
        done = make_dist(stale / "SettingsDxe.efi", WORK / "stale-dist")
        self.assertNotEqual(0, done.returncode)
        self.assertIn("no symbol file", done.stderr)


if __name__ == "__main__":
    IMAGE, WORK = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    shutil.rmtree(WORK, ignore_errors=True)
    WORK.mkdir(parents=True)
    unittest.main(argv=sys.argv[:1], verbosity=1)
