#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The offline variable store writer on a small flash file built here byte
by byte from the PI firmware volume and the authenticated variable store
formats, not from the writer: where a variable's fields go, which copies a
used store still holds live, and what it refuses."""

import struct
import unittest
import uuid

from boots import platform_values, varstore

NV_DATA_FV = uuid.UUID("FFF12B8D-7696-4C8B-A985-2747075B4F50")
AUTH_STORE = uuid.UUID("AAF32C78-947B-439A-A180-2E144EC37792")
SETTINGS = platform_values.guid("settings_variable")
GLOBAL = platform_values.guid("global_variable")
FV_HEADER = 0x48  # 56 bytes and one block map entry with its end
STORE_AT = FV_HEADER
FIRST_VARIABLE = STORE_AT + 28
STORE_SIZE = 0xC00


def flash(store_size=STORE_SIZE, variables=b"", length=0x1000, state=0xFE):
    """A volume header (NV data file system), a variable store header of
    store_size bytes holding variables, erased flash after it."""
    header = bytearray(bytes(16) + NV_DATA_FV.bytes_le + struct.pack("<Q", length) + b"_FVH" +
                       struct.pack("<IHHHBB", 0x4FEFF, FV_HEADER, 0, 0, 0, 2) +
                       struct.pack("<II", length // 0x1000, 0x1000) + bytes(8))
    struct.pack_into("<H", header, 50, (-sum(struct.unpack("<36H", header))) & 0xFFFF)
    store = AUTH_STORE.bytes_le + struct.pack("<IBBHI", store_size, 0x5A, state, 0, 0)
    body = bytes(header) + store + variables
    return body + b"\xff" * (length - len(body))


def variable(name, guid, data, state=0x3F, attributes=7, monotonic=0, timestamp=bytes(16), key=0):
    """60-byte header, UTF-16 name with its NUL, data, 0xFF up to 4 bytes."""
    encoded = (name + "\0").encode("utf-16-le")
    body = struct.pack("<HBBIQ16sIII16s", 0x55AA, state, 0, attributes, monotonic, timestamp, key, len(encoded),
                       len(data), guid.bytes_le) + encoded + data
    return body + b"\xff" * (-len(body) % 4)


class Writer(unittest.TestCase):
    def test_fields_in_place_after_the_store_header(self):
        record = bytes(range(256)) * 6 + bytes(range(127))  # 1663 bytes
        lang = b"en-US\0"
        out = varstore.fresh(flash(), [varstore.Variable("UlxSetupRqw", SETTINGS, record),
                                       varstore.Variable("PlatformLang", GLOBAL, lang, attributes=7)])
        first = variable("UlxSetupRqw", SETTINGS, record)
        second = variable("PlatformLang", GLOBAL, lang)
        self.assertEqual(out[:FIRST_VARIABLE], flash()[:FIRST_VARIABLE], "headers untouched")
        self.assertEqual(out[FIRST_VARIABLE:FIRST_VARIABLE + len(first)], first)
        # 60 + 24 + 1663 = 1747 bytes, the next header on 1748.
        self.assertEqual(len(first), 1748)
        at = FIRST_VARIABLE + len(first)
        self.assertEqual(out[at:at + len(second)], second)
        self.assertEqual(set(out[at + len(second):]), {0xFF})

    def test_round_trip_keeps_authentication_fields(self):
        timestamp = struct.pack("<HBBBBBBIhBB", 2026, 12, 25, 12, 0, 0, 0, 0, 0, 0, 0)
        stored = variable("certdb", uuid.UUID("D9BEE56E-75DC-49D9-B4D7-B534210F637A"), b"\x04\0\0\0",
                          attributes=0x27, monotonic=9, timestamp=timestamp, key=3)
        out = varstore.compact(flash(variables=stored), flash())
        self.assertEqual(out[FIRST_VARIABLE:FIRST_VARIABLE + len(stored)], stored)

    def test_live_copies_of_a_used_store(self):
        # (states in store order, index of the copy that must survive or None)
        cases = (
            ("added", (0x3F,), 0),
            ("updated: old copy in transition then deleted, new added", (0x3C, 0x3F), 1),
            ("deleted outright", (0x3D,), None),
            ("update cut short: only the old copy, in transition", (0x3E,), 0),
            ("update cut short after the new copy was added", (0x3E, 0x3F), 1),
            ("new copy's header only", (0x3F, 0x7F), 0),
        )
        for name, states, survivor in cases:
            with self.subTest(name):
                copies = b"".join(variable("Timeout", GLOBAL, bytes([index, 0]), state=state)
                                  for index, state in enumerate(states))
                live = varstore.Store(flash(variables=copies)).live()
                self.assertEqual([v.data for v in live], [] if survivor is None else [bytes([survivor, 0])])

    def test_compact_gives_the_boot_the_same_variables(self):
        used = (variable("BootOrder", GLOBAL, b"\0\0", state=0x3C) +
                variable("UlxSetupRqw", SETTINGS, b"\x01" * 1663, state=0x3D) +
                variable("BootOrder", GLOBAL, b"\1\0\0\0") +
                variable("Lang", GLOBAL, b"eng\0"))
        out = varstore.compact(flash(variables=used), flash())
        self.assertEqual(out, flash(variables=variable("BootOrder", GLOBAL, b"\1\0\0\0") +
                                    variable("Lang", GLOBAL, b"eng\0")))

    def test_refusals(self):
        not_nv = bytearray(flash())
        not_nv[16] ^= 1
        cases = (
            ("not a variable flash", bytes(not_nv), [], "no NV data firmware volume header"),
            ("store not healthy", flash(state=0xFF), [], "not formatted and healthy"),
            ("store beyond the volume", flash(store_size=0x2000), [], "does not fit the volume"),
            ("template already used", flash(variables=variable("Lang", GLOBAL, b"eng\0")), [], "not unused"),
            ("too much", flash(store_size=0x100), [varstore.Variable("X", GLOBAL, bytes(0x100))], "do not fit"),
            ("twice", flash(), [varstore.Variable("X", GLOBAL, b"1"), varstore.Variable("X", GLOBAL, b"2")],
             "given twice"),
        )
        for name, template, variables, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, message):
                    varstore.fresh(template, variables)
        runs_past = bytearray(flash(variables=variable("Lang", GLOBAL, b"eng\0")))
        struct.pack_into("<I", runs_past, FIRST_VARIABLE + 40, 0x1000)  # DataSize
        with self.assertRaisesRegex(ValueError, "runs past the store"):
            varstore.Store(bytes(runs_past))


if __name__ == "__main__":
    unittest.main(verbosity=1)
