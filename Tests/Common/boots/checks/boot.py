# SPDX-License-Identifier: BSD-2-Clause-Patent
"""One boot of the firmware client (Client/SettingsClient.cpp): its own lines,
then every subject's block in the order the client runs them."""

import os

from .. import expectations as ex
from .. import firmware as fw
from ..lines import DONE_LINE, START_LINE, parse, value
from .boot_manager import check_boot_manager
from .checker import Checker
from .debug_registers import check_debug
from .family_tokens import check_family
from .scenarios import SCENARIO, check_scenario
from .shared_list import check_shared_list
from .soak import check_soak


def check_tests(check, processor, run, result, build_efi):
    """Every test block of one boot; the boot manager check also looks at
    the boot after the restart."""
    check_debug(check, run)
    check_shared_list(check, run)
    for case in ex.FAMILY_CASES:
        if processor["supported"]:
            check_family(check, case, run)
        else:
            check.skip(f"family hook {case['name']}", "no hook protocol on an unsupported processor")
    check_soak(check, processor, run, build_efi)
    if processor.get("restart"):
        check_boot_manager(check, processor, run, result)


def check_boot(result, build_efi):
    processor = result.processor
    check = Checker(processor)
    check.case("boot")
    run = parse(result.lines)
    if result.timed_out:
        check.fail("QEMU", "to shut down by itself", "killed after the timeout")
    if run.start is None:
        check.fail("client start line", START_LINE, "missing")
    if not run.done:
        check.fail("client final line", DONE_LINE, "missing")
    top = run.top
    check.expect("CPUID 0x80000001 EAX", processor["eax"], value(top.first("CPUID"), "eax"))
    image = top.first("IMAGE")
    check.expect("reading the driver image", ex.EFI_SUCCESS, value(image, "status"))
    size = os.path.getsize(os.path.join(build_efi, fw.DRIVER_FILE))
    check.expect("driver image size read", size, value(image, "size"), show=str)
    check.expect("installing the recorder", ex.EFI_SUCCESS, value(top.first("DBGPROTO"), "status"))
    present = top.first("PRESENT")
    check.expect("hook protocols before the first load", 0, value(present, "hook"), show=str)
    check.expect("variable stored before the first load", 0, value(present, "variable"), show=str)
    if run.done:
        restore = top.first("RESTORE")
        check.expect("restoring the variable", ex.EFI_SUCCESS, value(restore, "variable"))
        check.expect("restoring the debug-print protocol", ex.EFI_SUCCESS, value(restore, "debugprint"))
    names = [b.name[len(SCENARIO):] for b in run.order if b.name.startswith(SCENARIO)]
    check.expect("scenarios run", [s["name"] for s in ex.SCENARIOS], names, show=str)
    for expected in ex.SCENARIOS:
        check.case(f"scenario {expected['name']}")
        check_scenario(check, processor, expected, run.block(SCENARIO + expected["name"]))
    check_tests(check, processor, run, result, build_efi)
    return check
