#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The runner's reading of the client's lines: the parse the checks and the
report share, a client that stopped inside a block, and messages rendered
from their format and argument slots."""
import unittest

from boots import checks
from boots import expectations as ex
from boots import lines, report

# A boot cut down to one scenario, written the way the client prints: one
# grammar, text escaped so that no value holds a space.
BOOT = [
    "SETTINGS-CLIENT START",
    "SC CPUID eax=0x00830F10",
    "SC TEST scenario-absent BEGIN title=Scenario\\x20absent:\\x20no\\x20stored\\x20variable",
    "SC VAR present=0 size=0 status=0x800000000000000E stored=0",
    "SC LOAD step=scenario load=0x0 start=0x0 hooks=1 heaplists=1",
    "SC MSGS count=1 lost=0",
    "SC MSG index=0 level=0x80000000 truncated=0 nargs=2 args=0x0,0x67F",
    "SC FMT index=0 text=No\\x20QZB\\x20Variable,\\x20Force\\x20loading\\x20QZB\\x20variable\\x20defa",
    "SC FMT index=0 text=ult\\x20value.(OrgSize=0x%x,\\x20NewSize=0x%x)\\n",
    "SC TBL 0000 24494E56",
    "SC TBL 0008 FFFF",
    "SC TEST scenario-absent END",
    "SC RESTORE variable=0x0 debugprint=0x0",
    "SETTINGS-CLIENT DONE",
]


class ParseTest(unittest.TestCase):
    def test_blocks_messages_and_table(self):
        run = lines.parse(BOOT)
        self.assertTrue(run.done)
        self.assertEqual([b.name for b in run.order], ["scenario-absent"])
        block = run.block("scenario-absent")
        self.assertTrue(block.ended)
        self.assertEqual(block.title, "Scenario absent: no stored variable")
        self.assertEqual([m["format"] for m in block.messages], [ex.SIZE_MESSAGE])
        self.assertEqual(block.messages[0]["args"], [0, 0x67F])
        # Lines outside a block describe the boot, never a scenario.
        self.assertEqual(lines.value(run.top.first("RESTORE"), "variable"), 0)
        self.assertEqual(block.first("RESTORE"), {})
        # The second dump line starts at 8, not at 4 where the first ended.
        self.assertEqual(bytes(block.table), b"$INV")
        self.assertEqual(block.table_gap, 8)

    def test_escapes_come_back_as_written(self):
        for text, escaped in (("a b", "a\\x20b"), ("back\\slash", "back\\\\slash"), ("\r\n\t", "\\r\\n\\t"),
                              ("\x7f\x01", "\\x7F\\x01")):
            self.assertEqual(lines.unescape(escaped), text)

    def test_client_stopped_inside_a_scenario(self):
        cut = BOOT[:BOOT.index("SC TEST scenario-absent END")]
        check = checks.Checker({"name": "model49", "supported": True})
        check.case("scenario absent")
        checks.check_scenario(check, check.processor, ex.SCENARIOS[0], lines.parse(cut).block("scenario-absent"))
        self.assertEqual(len(check.messages()), 1, check.messages())
        self.assertIn("scenario end line", check.messages()[0])
        self.assertIn('stopped after "SC TBL 0008 FFFF"', check.messages()[0])


class RenderTest(unittest.TestCase):
    def test_messages_as_the_firmware_prints_them(self):
        cases = (
            (ex.SIZE_MESSAGE, [0x67E, 0x67F],
             "No QZB Variable, Force loading QZB variable default value.(OrgSize=0x67E, NewSize=0x67F)"),
            # %x reads 32 bits of its slot; %lx all 64.
            ("id=0x%08x", [0xDEAD000052178B22], "id=0x52178B22"),
            ("%lx", [0xDEAD000052178B22], "DEAD000052178B22"),
            ("%d|%u", [0xFFFFFFFF, 0xFFFFFFFF], "-1|4294967295"),
            (ex.ASSERT_MESSAGE, [0x800000000000000E], "ASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)"),
            ("%*d%%", [4, 7], "   7%"),
            ("%-4x|%05d", [0x1F, 0xFFFFFFF9], "1F  |-0007"),
            # A string is never followed: its slot is shown.
            ("%a", [0x1000], "<a 0x1000>"),
        )
        for text, args, shown in cases:
            self.assertEqual(report.render_message({"format": text, "args": args}), shown, text)

    def test_unknown_block_is_shown_line_by_line(self):
        run = lines.parse(["SC TEST newcheck BEGIN title=A\\x20new\\x20check", "SC THING step=one count=3",
                           "SC TEST newcheck END"])
        out = report.render({"name": "model49", "supported": True}, run)
        self.assertEqual(out[-2:], ["A new check", "  THING step=one count=3"])


if __name__ == "__main__":
    unittest.main()
