# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The boot manager (Client/BootManager.cpp): the driver registered as a load
option, and on the boot after the restart what the boot manager loaded."""

from .. import expectations as ex
from ..lines import DONE_LINE, START_LINE, parse, value
from .checker import SETUP, block, expect_status
from .table import check_table


def check_boot_manager(check, processor, run, result):
    check.case("boot manager")
    setup_test = block(check, run, "bootsetup")
    if setup_test is None:
        return
    setup = setup_test.first("BOOTSETUP")
    expect_status(check, "the device path of the client's disk" + SETUP, setup, "path-status")
    check.expect("a device path of the client's disk" + SETUP, True, value(setup, "disk-path") > 0, show=str)
    for key, what in (("backup", "keeping the settings variable"), ("record", "storing the record"),
                      ("driver", "storing the Driver#### load option"), ("order", "storing DriverOrder"),
                      ("marker", "noting the option number")):
        expect_status(check, what + SETUP, setup, key)
    second = result.after_restart
    if second is None:
        check.fail("the boot after the restart", "run", "not run: the first boot did not end with the restart")
        return
    if second.timed_out:
        check.fail("QEMU after the restart", "to shut down by itself", "killed after the timeout")
    after = parse(second.lines)
    if after.start is None:
        check.fail("client start line after the restart", START_LINE, "missing")
    if not after.done:
        check.fail("client final line after the restart", DONE_LINE, "missing")
    test = block(check, after, "bootcheck")
    if test is None:
        return
    seen = test.first("BOOTSEEN")
    supported = processor["supported"]
    check.expect("settings hook protocol instances when the shell starts the client", 1 if supported else 0,
                 value(seen, "hooks"), show=str)
    check.expect("shared list protocol instances when the shell starts the client", 1, value(seen, "heaplists"),
                 show=str)
    check.expect("images loaded from SettingsDxe.efi", 1, value(seen, "images"), show=str)
    check.expect("the driver image loaded by the shell", 0, value(seen, "parent-shell"), show=str)
    check.expect("the driver image loaded by a firmware module (the boot manager)", 1,
                 value(seen, "parent-firmware"), show=str)
    check.expect("the driver image loaded from the client's disk", 1, value(seen, "same-disk"), show=str)
    option = test.first("BOOTOPTION")
    expect_status(check, "reading the noted option number" + SETUP, option, "marker")
    check.expect("the option number noted" + SETUP, value(setup, "option"), value(option, "option"))
    expect_status(check, "reading Driver#### back", option)
    check.expect("Driver#### attributes (active)", ex.LOAD_OPTION_ACTIVE,
                 value(option, "attributes") & ex.LOAD_OPTION_ACTIVE)
    check.expect("Driver#### names SettingsDxe.efi", 1, value(option, "names-driver"), show=str)
    expect_status(check, "reading DriverOrder back", option, "order-status")
    check.expect("first entry of DriverOrder", value(setup, "option"), value(option, "order-first"))
    buffers = test.first("CCOUNT")
    check.expect("C caller: nodes in the shared list (the firmware hands over none)", 0, value(buffers, "count"),
                 show=str)
    export = test.first("CEXPORT")
    if supported:
        check.expect("C caller: option table entries", ex.OPTION_COUNT, value(export, "entries"), show=str)
        check.expect("C caller: capacity the first call asked for", ex.TABLE_CAPACITY, value(export, "required"),
                     show=str)
        if test.table_gap is not None:
            check.fail("option table dump", "contiguous lines", f"a gap at byte {test.table_gap}")
        elif value(export, "entries") > 0:
            # The C caller writes at most the table itself: bytes behind it
            # keep the client's fill.
            check_table(check, test.table,
                        ex.stored_record(ex.sequence(ex.RECORD_SIZE, ex.RESTART_SEED)))
    else:
        check.expect("C caller: option table entries", 0, value(export, "entries"), show=str)
    clean = test.first("BOOTCLEAN")
    for key, what in (("option", "removing Driver####"), ("order", "taking the option out of DriverOrder"),
                      ("record", "putting the settings variable back"), ("backup", "removing the kept variable"),
                      ("marker", "removing the noted option number")):
        expect_status(check, what + SETUP, clean, key)
