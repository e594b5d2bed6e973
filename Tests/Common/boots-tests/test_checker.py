#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The firmware checks themselves: a driver that exported one wrong default
byte must fail with a message naming the option and the byte."""
import unittest

from boots import checks
from boots import expectations as ex


def exported_table(record):
    """The table a correct driver writes into a 0xFF-filled 2107-byte buffer."""
    widths, offsets = ex.option_widths(), ex.option_offsets()
    codes = {1: 0, 2: 1, 4: 2, 8: 3}
    table = bytearray([0xFF] * ex.TABLE_CAPACITY)
    table[0:4] = ex.TABLE_SIGNATURE
    table[4:8] = ex.TABLE_VERSION.to_bytes(4, "little")
    at = ex.TABLE_HEADER_SIZE
    order = [i for i in range(ex.OPTION_COUNT) if widths[i] == 1] + list(ex.OPTIONS_16) + list(ex.OPTIONS_32)
    for option in order:
        width = widths[option]
        table[at:at + 2] = option.to_bytes(2, "little")
        table[at + 2] = 0xFC | codes[width]
        table[at + 3:at + 3 + width] = bytes(record[offsets[option] + k] for k in range(width))
        at += 3 + width
    table[at:at + 2] = b"\xFF\xFF"
    return table


class CheckerTest(unittest.TestCase):
    def run_check(self, table, record):
        check = checks.Checker({"name": "model49"})
        check.case("scenario absent")
        checks.check_table(check, table, record)
        return check

    def test_correct_table_passes(self):
        record = ex.default_record()
        check = self.run_check(exported_table(record), record)
        self.assertEqual(check.messages(), [])

    def test_one_wrong_default_byte_names_option_and_byte(self):
        record = ex.default_record()
        wrong = dict(record)
        wrong[48] ^= 0x01  # low byte of option 12 (0x0FF5)
        check = self.run_check(exported_table(wrong), record)
        self.assertEqual(len(check.messages()), 1, check.messages())
        message = check.messages()[0]
        self.assertIn("option 12 (16-bit, record offset 48)", message)
        self.assertIn("record byte 48: expected 0xF5, seen 0xF4", message)


if __name__ == "__main__":
    unittest.main()
