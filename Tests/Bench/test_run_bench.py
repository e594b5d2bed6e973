#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The bench measures stack frames on the image linked once more from
objects with line tables, and says so when the sources no longer build the
measured image. Line tables change the stamps a reproducible link gives the
file (its time stamps and the CodeView record's GUID), never its code or
data: so the note must come after a change of the sources that changes the
image, and not after one that only moves lines, nor with no change at all.

usage: test_run_bench.py IMAGE"""

import os
import pathlib
import struct
import sys
import tempfile
import unittest

import run_bench as bench  # Tests/Bench is on PYTHONPATH (ctest sets it)
from boots import pe

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
SOURCE = ROOT / "SettingsDxe" / "FamilyTokensHook.cpp"
IMAGE = None


def relinked_same(edit):
    """The bench's verdict when SOURCE reads as edit(text) makes it."""
    if not (pathlib.Path(IMAGE).parent / "build.ninja").is_file():
        # The sanitizer build tests a copy of the image, away from its build.
        raise unittest.SkipTest("the image is not in an image build folder: nothing to link again")
    compile_for_stack = bench.compile_for_stack
    with tempfile.TemporaryDirectory(prefix="bench-test-") as tmp:
        changed = pathlib.Path(tmp) / SOURCE.name
        changed.write_text(edit(SOURCE.read_text()))

        def compile_changed(entries, out, extra, jobs):
            entries = [dict(e, command=e["command"].replace(str(SOURCE), str(changed)))
                       if pathlib.Path(e["file"]) == SOURCE else e for e in entries]
            if "-fstack-usage" in extra:
                # Frame names only; those of the one source will do.
                entries = [e for e in entries if pathlib.Path(e["file"]) == SOURCE]
            return compile_for_stack(entries, out, extra, jobs)

        bench.compile_for_stack = compile_changed
        try:
            frames, kind, same = bench.stack_frames(str(pathlib.Path(IMAGE).parent.parent), 4)
        finally:
            bench.compile_for_stack = compile_for_stack
    if kind != "linked image":
        raise unittest.SkipTest("the image is not optimised as a whole: no relink to compare")
    return same


class StaleNote(unittest.TestCase):
    def test_sources_and_relink(self):
        cases = [
            ("no change", lambda text: text, True),
            # Every line of the file moves down: its line tables change, its code does not.
            ("lines moved", lambda text: "\n\n" + text, True),
            ("a message changed", lambda text: text.replace("none is written", "none is written!"), False),
            ("a constant changed", lambda text: text.replace("FAMILY_TOKENS_MISSING = 2", "FAMILY_TOKENS_MISSING = 3"),
             False),
        ]
        text = SOURCE.read_text()
        for name, edit, same in cases:
            with self.subTest(name):
                if edit(text) == text and name != "no change":
                    self.fail("the edit found nothing to change in " + SOURCE.name)
                self.assertIs(relinked_same(edit), same)

    def test_stamps_alone_are_the_same_build(self):
        data = pathlib.Path(IMAGE).read_bytes()
        image = pe.Image(data)
        header = struct.unpack_from("<I", data, 0x3C)[0] + 4
        table = image.file_offset(image.directories[pe.DEBUG_DIRECTORY][0])
        record = [image.file_offset(rva) for kind, _, rva in image.debug_entries() if kind == pe.DEBUG_TYPE_CODEVIEW][0]
        name = data.index(b"SettingsDxe.pdb\0")
        code = image.file_offset(image.entry)

        def changed(offset):
            out = bytearray(data)
            out[offset] ^= 0x5A
            return bytes(out)

        for what, offset, same in (("file time stamp", header + 4, True),
                                   ("debug entry time stamp", table + 4, True),
                                   ("CodeView GUID", record + 4, True),
                                   ("CodeView age", record + 20, True),
                                   ("CodeView file name", name, False),
                                   ("debug entry type", table + 12, False),
                                   ("entry point's first byte", code, False)):
            with self.subTest(what):
                self.assertIs(bench.same_build(changed(offset), data), same)
        self.assertFalse(bench.same_build(data + b"\0" * 64, data))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    IMAGE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
