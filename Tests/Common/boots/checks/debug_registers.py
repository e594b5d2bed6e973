# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The debug tool channel (Client/DebugRegisters.cpp): the debug registers
around a plain load and around the arming one."""

from .. import expectations as ex
from ..lines import value
from .checker import SETUP, block, expect_cleanup, expect_load


def check_debug(check, run):
    check.case("debug registers")
    test = block(check, run, "debug")
    if test is None:
        return
    before = test.first("DBG", step="before")
    plain = test.first("DBG", step="plain")
    marked = test.first("DBG", step="marked")
    armed = test.first("DBG", step="armed")
    restored = test.first("DBG", step="restored")
    check.expect("DR2 as the firmware leaves it" + SETUP, 0, value(before, "dr2"))
    expect_load(check, "load with DR2 0", test.first("DBGLOAD", step="plain"))
    for register in ("dr2", "dr7", "cr4"):
        check.expect(f"{register.upper()} after a load with DR2 0 (no tool: nothing armed)",
                     value(before, register), value(plain, register))
    check.expect("DR2 written with the tool's port" + SETUP, ex.DEBUG_TOOL_PORT, value(marked, "dr2"))
    check.expect("CR4 with DE cleared before the arming load" + SETUP,
                 value(before, "cr4") & ~ex.CR4_DE, value(marked, "cr4"))
    expect_load(check, "load with DR2 0x99CC", test.first("DBGLOAD", step="armed"))
    check.expect("DR2 after the arming load", ex.DEBUG_TOOL_PORT, value(armed, "dr2"))
    check.expect("DR7 after the arming load (written whole)", ex.DEBUG_TOOL_DR7, value(armed, "dr7"))
    if value(marked, "cr4") >= 0:
        check.expect("CR4 after the arming load (DE added, nothing else changed)",
                     value(marked, "cr4") | ex.CR4_DE, value(armed, "cr4"))
    for register in ("dr2", "dr7", "cr4"):
        check.expect(f"{register.upper()} put back" + SETUP, value(before, register), value(restored, register))
    expect_cleanup(check, test)
