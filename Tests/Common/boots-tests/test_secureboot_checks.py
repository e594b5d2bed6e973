#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The Secure Boot checks (boots.checks.secureboot), on client lines
written here: a run where the firmware did its part passes, and each way a
load could go wrong (a refused copy that ran, a refusal in a form the UEFI
standard does not give, the signed image refused, a boot that did not
finish) fails."""
import unittest

from boots import checks
from boots import firmware as fw
from boots.checks import secureboot as sb
from boots.lines import SECUREBOOT_DONE_LINE, SECUREBOOT_START_LINE

# Status values from the UEFI standard's appendix of codes.
SUCCESS = "0x0"
ACCESS_DENIED = "0x800000000000000F"
SECURITY_VIOLATION = "0x800000000000001A"
NOT_STARTED = "0x8000000000000013"
LOAD_ERROR = "0x8000000000000001"

ACCEPTED = f"load={SUCCESS} handle=0x1 start={SUCCESS} hooks=0x1 lists=0x1 record=0x0 removed={SUCCESS}"
DENIED = f"load={ACCESS_DENIED} handle=0x0 start={NOT_STARTED} hooks=0x0 lists=0x0 removed={SUCCESS}"


def boot(lines):
    result = fw.Boot({"name": "test", "model": 49}, "test", start_line=SECUREBOOT_START_LINE,
                     done_line=SECUREBOOT_DONE_LINE)
    result.lines = [SECUREBOOT_START_LINE + " phase=test"] + lines + [SECUREBOOT_DONE_LINE]
    return result


def enforcing(loads):
    """A check-phase boot; loads maps (file, via) to the fields after them."""
    lines = ["SB STATE setupmode=0x0 secureboot=0x1", "SB DISK status=0x0", "SB RECORD status=0x0"]
    for name in sb.FILES:
        for via in ("path", "buffer"):
            fields = loads.get((name, via), ACCEPTED if name == "SettingsDxe.efi" else DENIED)
            lines.append(f"SB LOAD file={name} via={via} {fields}")
    lines += [f"SB OPTION number=0x{0x5B00 + i:X} file={name} status=0x0" for i, name in enumerate(sb.FILES)]
    lines.append("SB ORDER status=0x0")
    return boot(lines)


def failures(check_boot, result):
    check = checks.Checker(result.processor)
    check_boot(result, check)
    return check.failed(), "\n".join(check.messages())


class Refusals(unittest.TestCase):
    def test_enforcing_boot(self):
        cases = [
            ("the firmware did its part", {}, 0),
            ("security violation with a handle that does not start",
             {("Tampered.efi", "path"): f"load={SECURITY_VIOLATION} handle=0x1 start={SECURITY_VIOLATION} "
                                        f"unload={SUCCESS} hooks=0x0 lists=0x0 removed={SUCCESS}"}, 0),
            ("security violation without a handle",
             {("Tampered.efi", "path"): f"load={SECURITY_VIOLATION} handle=0x0 start={NOT_STARTED} "
                                        f"hooks=0x0 lists=0x0 removed={SUCCESS}"}, 0),
            ("an unsigned copy that loaded and ran", {("Unsigned.efi", "buffer"): ACCEPTED}, 1),
            ("a refused handle that still started",
             {("OtherKey.efi", "path"): f"load={SECURITY_VIOLATION} handle=0x1 start={SUCCESS} "
                                        f"unload={SUCCESS} hooks=0x1 lists=0x1 record=0x0 removed={SUCCESS}"}, 1),
            ("access denied that came with a handle",
             {("OtherKey.efi", "buffer"): f"load={ACCESS_DENIED} handle=0x1 start={ACCESS_DENIED} "
                                          f"unload={SUCCESS} hooks=0x0 lists=0x0 removed={SUCCESS}"}, 1),
            ("a refusal of the wrong kind",
             {("Tampered.efi", "buffer"): f"load={LOAD_ERROR} handle=0x0 start={NOT_STARTED} "
                                          f"hooks=0x0 lists=0x0 removed={SUCCESS}"}, 1),
            ("the signed image refused", {("SettingsDxe.efi", "path"): DENIED}, 1),
            ("the signed image with another record",
             {("SettingsDxe.efi", "buffer"): ACCEPTED.replace("record=0x0", "record=0x157")}, 1),
        ]
        for what, loads, failed in cases:
            with self.subTest(what):
                count, out = failures(sb.check_enforcing, enforcing(loads))
                self.assertEqual(count, failed, out)

    def test_enforcing_needs_secure_boot_on(self):
        result = enforcing({})
        result.lines[1] = "SB STATE setupmode=0x0 secureboot=0x0"
        self.assertEqual(failures(sb.check_enforcing, result)[0], 1)

    def test_boot_manager(self):
        good = ["SB STATE setupmode=0x0 secureboot=0x1", "SB BOOTLOADED hooks=0x1 lists=0x1 record=0x0"]
        images = {name: 1 if name == "SettingsDxe.efi" else 0 for name in sb.FILES}
        cases = [
            ("only the signed image loaded", {}, None, 0),
            ("a refused option left an image", {"Unsigned.efi": 1}, None, 1),
            ("the signed option did not load", {"SettingsDxe.efi": 0}, None, 1),
            ("two hook protocols", {}, "SB BOOTLOADED hooks=0x2 lists=0x1", 1),
        ]
        for what, changed, loaded, failed in cases:
            with self.subTest(what):
                counts = dict(images, **changed)
                lines = good[:1] + [loaded or good[1]]
                lines += [f"SB IMAGE file={name} count=0x{count:X}" for name, count in counts.items()]
                self.assertEqual(failures(sb.check_boot_manager, boot(lines))[0], failed)

    def test_enrolment(self):
        def lines(pk_status):
            out = ["SB STATE setupmode=0x1 secureboot=0x0",
                   "SB ENROLL name=db read=0x0 size=0x3A0 status=0x0",
                   "SB ENROLL name=KEK read=0x0 size=0x3A0 status=0x0",
                   f"SB ENROLL name=PK read=0x0 size=0x3A0 status={pk_status}",
                   "SB STATE setupmode=0x0 secureboot=0x1"]
            return out
        self.assertEqual(failures(sb.check_enrolment, boot(lines("0x0")))[0], 0)
        self.assertEqual(failures(sb.check_enrolment, boot(lines(SECURITY_VIOLATION)))[0], 1)
        unfinished = boot(lines("0x0"))
        unfinished.lines.pop()
        self.assertEqual(failures(sb.check_enrolment, unfinished)[0], 1)


if __name__ == "__main__":
    unittest.main()
